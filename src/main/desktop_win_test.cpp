/*
 * Checks the linking-code box and the quit handler. Most of it runs on fakes: a lambda answers the
 * question and Opened records the pages, so no browser starts. One test shows a real message box
 * and closes it from another thread, and so needs a display.
 */
#include <windows.h>

#include <gtest/gtest.h>

#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "main/desktop_internal.h"
#include "main/win.h"
#include "main/win_internal.h"
#include "base/testing/boxes_win.h"
#include "winsys/open.h"

namespace orvane::main {
namespace {

using namespace std::chrono_literals;

// The wording is written out again here, so a change to the box's text fails the tests. shown is
// the code as displayed, not as passed in.
std::string boxText(const std::string& shown) {
  return "To link this PC, type this code in Orvane, under My machines:\n\n    " + shown +
         "\n\nChoose OK to open that page in your browser.";
}

// An opener that only notes what it was asked to open.
class Opened {
 public:
  // The returned function keeps a pointer to this object, which must outlive it.
  PageOpener Opener(base::Error result = {}) {
    return [this, result](const std::string& url) {
      std::lock_guard lk(mu_);
      urls_.push_back(url);
      return result;
    };
  }
  std::vector<std::string> URLs() {
    std::lock_guard lk(mu_);
    return urls_;
  }

 private:
  std::mutex mu_;
  std::vector<std::string> urls_;
};

TEST(ShowCode, OpensThePageOnlyOnOK) {
  struct {
    std::string code, page;
    // The answer the fake question gives: true stands for OK.
    bool ok;
    std::string shown;
    std::vector<std::string> opened;
  } cases[] = {
      {"abcd1234",
       "https://orvane.example/pc?code=ABCD-1234",
       true,
       "ABCD-1234",
       {"https://orvane.example/pc?code=ABCD-1234"}},
      {"abcd1234", "https://orvane.example/pc?code=ABCD-1234", false, "ABCD-1234", {}},
      {" xy7 ", "", true, "XY7", {}},  // no page: nothing to open
  };
  for (const auto& c : cases) {
    std::vector<std::string> asked;
    Opened o;
    showCode(
        c.code, c.page,
        [&](const std::string& text) {
          asked.push_back(text);
          return c.ok;
        },
        o.Opener(base::Error("no browser")));  // its error is ignored
    // One question per call, also when there is no page to open.
    EXPECT_EQ(asked, std::vector<std::string>{boxText(c.shown)});
    EXPECT_EQ(o.URLs(), c.opened);
  }
}

// The linking code's box ended by the program's quit opens no page, as if cancelled.
TEST(ShowCode, ABoxEndedByTheQuitOpensNothing) {
  if (!test::HasDisplay()) GTEST_SKIP() << "message boxes need a display (run under xvfb-run)";
  Opened o;
  // The box blocks its caller until it is answered, so it gets a thread of its own. o is declared
  // earlier and therefore outlives that thread.
  std::jthread shower([&] {
    showCode("abcd1234", "https://orvane.example/pc?code=ABCD-1234", winsys::Ask, o.Opener());
  });
  auto box = test::WaitForBox([](const test::Box& b) { return b.text == boxText("ABCD-1234"); });
  ASSERT_TRUE(box);
  winsys::SetBoxesClosed(true);
  // Joined before the URLs are read, so an opening after the box ended would be seen.
  shower.join();
  // The setting is program-wide; left on, it would affect boxes of later tests.
  winsys::SetBoxesClosed(false);
  EXPECT_TRUE(o.URLs().empty());
}

TEST(QuitHandler, OnQuitRunsOnceAndWhatItThrowsIsLogged) {
  struct {
    const char* name;
    bool throws;
    std::vector<std::string> logged;
  } cases[] = {
      {"quiet", false, {}},
      {"throwing", true, {"handling the quit request failed: the tray is gone"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    int calls = 0;
    std::vector<std::string> lines;
    auto handle = quitHandler(
        [&] {
          // Counted before the throw, so a throwing run counts as a call too.
          calls++;
          if (c.throws) throw std::runtime_error("the tray is gone");
        },
        [&](const std::string& line) { lines.push_back(line); });
    handle();
    handle();  // a second request while the first one is ending the program
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(lines, c.logged);
  }
}

}  // namespace
}  // namespace orvane::main
