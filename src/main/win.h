// The Windows form of the program's entry: its desktop pieces, replaceable in tests, and the
// linking code shown in a message box until the tray exists.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/result.h"
#include "main/entry.h"
#include "main/session.h"

namespace orvane::main {

using AskFunc = std::function<bool(const std::string&)>;

// What the entry asks of Windows.
struct desktop {
  std::function<void(const std::string&)> warn;
  AskFunc ask;
  PageOpener openURL;
  std::function<base::Result<bool>()> singleInstance;
  // Listens for a newer copy's quit request; the result stops listening.
  std::function<base::Result<std::function<void()>>(std::function<void()> onQuit)> waitForQuit;
};

// The real ones, from winsys.
desktop windowsDesktop();

// The entry from the settings check to the exit code. Without a tray yet, the program runs
// until a newer copy asks it to quit.
int runEntry(const Settings& settings, const std::vector<std::string>& args, const desktop& d);

// Shows the linking code with OK and Cancel; on OK opens the page, unless it is empty. An error
// of the opener is ignored.
void showCode(const std::string& userCode, const std::string& page, const AskFunc& ask, const PageOpener& open);
void ShowCode(const std::string& userCode, const std::string& page);

// The code boxes of one run, each on a task of its own so that the agent never waits for the
// user. A new box dismisses the one before it (its code is stale), and Close dismisses them all;
// a dismissed box opens nothing. Dismissal ends the box's modal loop with WM_QUIT, so `ask` must
// run one (MessageBoxW does).
class codeBoxes {
 public:
  codeBoxes(AskFunc ask, PageOpener open) : ask(std::move(ask)), open(std::move(open)) {}
  ~codeBoxes() { Close(); }
  codeBoxes(const codeBoxes&) = delete;
  codeBoxes& operator=(const codeBoxes&) = delete;

  void Show(const std::string& userCode, const std::string& page);
  // Dismisses every open box and waits for their tasks; later Shows do nothing.
  void Close();

 private:
  struct box;
  void dismissLocked();

  AskFunc ask;
  PageOpener open;
  std::mutex mu;
  bool closed = false;                      // guarded by mu
  std::vector<std::shared_ptr<box>> boxes;  // guarded by mu
};

}  // namespace orvane::main
