#include <windows.h>

#include <thread>

#include "agent/status.h"
#include "main/win.h"
#include "winsys/instance.h"
#include "winsys/open.h"

namespace orvane::main {

desktop windowsDesktop() {
  desktop d;
  d.warn = winsys::Warn;
  d.ask = winsys::Ask;
  d.openURL = winsys::OpenURL;
  d.singleInstance = winsys::SingleInstance;
  d.waitForQuit = [](std::function<void()> onQuit) -> base::Result<std::function<void()>> {
    auto l = winsys::WaitForQuit(std::move(onQuit));
    if (!l) return l.error();
    std::shared_ptr<winsys::QuitListener> listener = std::move(l.value());
    return std::function<void()>([listener] { listener->Stop(); });
  };
  return d;
}

void showCode(const std::string& userCode, const std::string& page, const AskFunc& ask, const PageOpener& open) {
  const std::string text = "To link this PC, type this code in Orvane, under My machines:\n\n    " +
                           agent::FormatUserCode(userCode) + "\n\nChoose OK to open that page in your browser.";
  if (ask(text) && !page.empty()) (void)open(page);
}

void ShowCode(const std::string& userCode, const std::string& page) {
  showCode(userCode, page, winsys::Ask, winsys::OpenURL);
}

struct codeBoxes::box {
  std::jthread task;
  DWORD thread = 0;        // set once the task has a message queue; guarded by codeBoxes::mu
  bool dismissed = false;  // guarded by codeBoxes::mu
  bool finished = false;   // guarded by codeBoxes::mu
};

void codeBoxes::dismissLocked() {
  for (auto& b : boxes) {
    b->dismissed = true;
    // A WM_QUIT that arrives before the box is up waits in the queue and ends it at once.
    if (b->thread) PostThreadMessageW(b->thread, WM_QUIT, 0, 0);
  }
}

void codeBoxes::Show(const std::string& userCode, const std::string& page) {
  std::lock_guard lk(mu);
  if (closed) return;
  dismissLocked();
  // Tasks that have ended are joined here, so the list stays short over a long linking.
  std::erase_if(boxes, [](const std::shared_ptr<box>& b) {
    if (!b->finished) return false;
    b->task.join();
    return true;
  });
  auto b = std::make_shared<box>();
  b->task = std::jthread([this, b = b.get(), userCode, page] {
    MSG m;
    PeekMessageW(&m, nullptr, 0, 0, PM_NOREMOVE);  // makes this task's message queue
    {
      std::lock_guard lk(mu);
      b->thread = GetCurrentThreadId();
      if (b->dismissed) {
        b->finished = true;
        return;
      }
    }
    showCode(userCode, page, ask, [this, b](const std::string& url) -> base::Error {
      {
        std::lock_guard lk(mu);
        if (b->dismissed) return {};
      }
      return open(url);
    });
    std::lock_guard lk(mu);
    b->finished = true;
  });
  boxes.push_back(std::move(b));
}

void codeBoxes::Close() {
  std::vector<std::shared_ptr<box>> all;
  {
    std::lock_guard lk(mu);
    closed = true;
    dismissLocked();
    all.swap(boxes);
  }
  for (auto& b : all) b->task.join();
}

}  // namespace orvane::main
