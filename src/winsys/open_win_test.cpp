#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <algorithm>
#include <random>
#include <thread>

#include "base/testing/boxes_win.h"
#include "winsys/open.h"

namespace orvane::winsys {
namespace {

using namespace std::chrono_literals;

TEST(OpenURL, RefusesWhatIsNotAWebAddress) {
  struct {
    std::string address, quoted;
  } cases[] = {
      {"HTTPS://orvane.example/pc", "\"HTTPS://orvane.example/pc\""},
      {"ftp://orvane.example/file", "\"ftp://orvane.example/file\""},
      {"C:\\Windows\\System32\\calc.exe", "\"C:\\\\Windows\\\\System32\\\\calc.exe\""},
      {"https:/one-slash", "\"https:/one-slash\""},
      {"", "\"\""},
  };
  for (const auto& c : cases) {
    base::Error e = OpenURL(c.address);
    ASSERT_TRUE(e) << c.address;
    EXPECT_EQ(e.Message(), "refusing to open " + c.quoted + ": not a web address");
  }
  base::Error nul = OpenURL(std::string("https://orvane.example/\0x", 24));
  ASSERT_TRUE(nul);
  EXPECT_EQ(nul.Message(), "text holds a NUL character");
}

TEST(OpenURL, HandsTheAddressToTheBrowser) {
  test::RecordBrowser();
  std::random_device rd;
  const std::string url = "https://orvane.example/pc?code=ABCD-1234&t=" + std::to_string(rd()) + std::to_string(rd());
  ASSERT_FALSE(OpenURL(url));
  // The shell starts the browser and does not wait for it.
  bool seen = false;
  for (int i = 0; i < 1500 && !seen; i++) {
    auto opened = test::OpenedAddresses();
    seen = std::find(opened.begin(), opened.end(), url) != opened.end();
    if (!seen) std::this_thread::sleep_for(20ms);
  }
  EXPECT_TRUE(seen) << url;
}

// The boxes are answered from the test's own task while the caller waits in them.
class Boxes : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!test::HasDisplay()) GTEST_SKIP() << "message boxes need a display (run under xvfb-run)";
  }
};

TEST_F(Boxes, AskIsTrueOnlyForOK) {
  const std::string text = "To link this PC:\n\n    ABCD-1234";
  for (int button : {IDOK, IDCANCEL}) {
    bool answer = button != IDOK;
    std::jthread asker([&] { answer = Ask(text); });
    auto box = test::WaitForBox();
    ASSERT_TRUE(box) << "no box appeared";
    EXPECT_EQ(box->caption, "Orvane Agent");
    EXPECT_EQ(box->text, text);
    EXPECT_TRUE(box->hasOK);
    EXPECT_TRUE(box->hasCancel);
    EXPECT_EQ(box->icon, test::Box::information);
    test::Press(*box, button);
    asker.join();
    EXPECT_EQ(answer, button == IDOK) << button;
  }
}

TEST_F(Boxes, AskClosedWithTheWindowButtonIsNo) {
  bool answer = true;
  std::jthread asker([&] { answer = Ask("Close me"); });
  auto box = test::WaitForBox();
  ASSERT_TRUE(box);
  PostMessageW(static_cast<HWND>(box->hwnd), WM_CLOSE, 0, 0);
  asker.join();
  EXPECT_FALSE(answer);
}

TEST_F(Boxes, WarnShowsOneButtonAndReturnsWhenClosed) {
  std::atomic<bool> returned{false};
  std::jthread warner([&] {
    Warn("Orvane Agent cannot start.\n\ncreating C:\\x: access denied");
    returned = true;
  });
  auto box = test::WaitForBox();
  ASSERT_TRUE(box);
  EXPECT_EQ(box->caption, "Orvane Agent");
  EXPECT_EQ(box->text, "Orvane Agent cannot start.\n\ncreating C:\\x: access denied");
  EXPECT_TRUE(box->hasOK);
  EXPECT_FALSE(box->hasCancel);
  EXPECT_EQ(box->icon, test::Box::warning);
  EXPECT_FALSE(returned);
  test::Press(*box, IDOK);
  warner.join();
  EXPECT_TRUE(returned);
}

TEST_F(Boxes, ATextWithANulShowsNothing) {
  EXPECT_FALSE(Ask(std::string("a\0b", 3)));
  EXPECT_EQ(messageBox(std::string("a\0b", 3), MB_OK), 0);
  EXPECT_TRUE(test::Boxes().empty());
}

}  // namespace
}  // namespace orvane::winsys
