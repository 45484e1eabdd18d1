#include <windows.h>

#include <gtest/gtest.h>

#include <mutex>
#include <thread>

#include "main/win.h"
#include "base/testing/boxes_win.h"
#include "winsys/open.h"

namespace orvane::main {
namespace {

using namespace std::chrono_literals;

const std::string codeText(const std::string& shown) {
  return "To link this PC, type this code in Orvane, under My machines:\n\n    " + shown +
         "\n\nChoose OK to open that page in your browser.";
}

// An opener that only notes what it was asked to open.
class opened {
 public:
  PageOpener Opener(base::Error result = {}) {
    return [this, result](const std::string& url) {
      std::lock_guard lk(mu);
      urls.push_back(url);
      return result;
    };
  }
  std::vector<std::string> URLs() {
    std::lock_guard lk(mu);
    return urls;
  }

 private:
  std::mutex mu;
  std::vector<std::string> urls;
};

TEST(ShowCode, OpensThePageOnlyOnOK) {
  struct {
    std::string code, page;
    bool ok;
    std::string shown;
    std::vector<std::string> opened;
  } cases[] = {
      {"abcd1234", "https://orvane.example/pc?code=ABCD-1234", true, "ABCD-1234",
       {"https://orvane.example/pc?code=ABCD-1234"}},
      {"abcd1234", "https://orvane.example/pc?code=ABCD-1234", false, "ABCD-1234", {}},
      {" xy7 ", "", true, "XY7", {}},  // no page: nothing to open
  };
  for (const auto& c : cases) {
    std::vector<std::string> asked;
    opened o;
    showCode(c.code, c.page,
             [&](const std::string& text) {
               asked.push_back(text);
               return c.ok;
             },
             o.Opener(base::Error("no browser")));  // its error is ignored
    EXPECT_EQ(asked, std::vector<std::string>{codeText(c.shown)});
    EXPECT_EQ(o.URLs(), c.opened);
  }
}

class CodeBoxes : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!test::HasDisplay()) GTEST_SKIP() << "message boxes need a display (run under xvfb-run)";
  }
  static std::function<bool(const test::Box&)> showing(const std::string& shown) {
    return [t = codeText(shown)](const test::Box& b) { return b.text == t; };
  }
};

TEST_F(CodeBoxes, ANewCodeReplacesTheOldBoxAndOKOpensItsPage) {
  opened o;
  codeBoxes boxes(winsys::Ask, o.Opener());
  boxes.Show("abcd1234", "https://orvane.example/pc?code=ABCD-1234");
  auto first = test::WaitForBox(showing("ABCD-1234"));
  ASSERT_TRUE(first);
  EXPECT_EQ(first->caption, "Orvane Agent");
  EXPECT_TRUE(first->hasCancel);

  boxes.Show("efgh5678", "https://orvane.example/pc?code=EFGH-5678");
  auto second = test::WaitForBox(showing("EFGH-5678"));
  ASSERT_TRUE(second);
  EXPECT_TRUE(test::WaitGone(*first));
  test::Press(*second, IDOK);
  ASSERT_TRUE(test::WaitGone(*second));
  for (int i = 0; i < 1500 && o.URLs().empty(); i++) std::this_thread::sleep_for(20ms);
  boxes.Close();
  EXPECT_EQ(o.URLs(), std::vector<std::string>{"https://orvane.example/pc?code=EFGH-5678"});
}

TEST_F(CodeBoxes, CancelOpensNothing) {
  opened o;
  codeBoxes boxes(winsys::Ask, o.Opener());
  boxes.Show("abcd1234", "https://orvane.example/pc?code=ABCD-1234");
  auto box = test::WaitForBox(showing("ABCD-1234"));
  ASSERT_TRUE(box);
  test::Press(*box, IDCANCEL);
  ASSERT_TRUE(test::WaitGone(*box));
  boxes.Close();
  EXPECT_TRUE(o.URLs().empty());
}

TEST_F(CodeBoxes, CloseDismissesOpenBoxesAndLaterCodesShowNothing) {
  opened o;
  codeBoxes boxes(winsys::Ask, o.Opener());
  boxes.Show("abcd1234", "https://orvane.example/pc?code=ABCD-1234");
  auto box = test::WaitForBox(showing("ABCD-1234"));
  ASSERT_TRUE(box);
  boxes.Close();  // returns only once the box's task has ended
  EXPECT_TRUE(test::Boxes().empty());
  boxes.Show("efgh5678", "https://orvane.example/pc?code=EFGH-5678");
  std::this_thread::sleep_for(300ms);  // a box would be up by now; none may come
  EXPECT_TRUE(test::Boxes().empty());
  EXPECT_TRUE(o.URLs().empty());
}

TEST_F(CodeBoxes, CloseRightAfterShowEndsTheBoxBeforeOrAsItAppears) {
  // The dismissal may reach the task before its box is up; it must end it all the same.
  for (int i = 0; i < 6; i++) {
    opened o;
    codeBoxes boxes(winsys::Ask, o.Opener());
    boxes.Show("abcd1234", "https://orvane.example/pc?code=ABCD-1234");
    if (i % 2) std::this_thread::sleep_for(std::chrono::milliseconds(i));
    boxes.Close();
    EXPECT_TRUE(test::Boxes().empty());
    EXPECT_TRUE(o.URLs().empty());
  }
}

}  // namespace
}  // namespace orvane::main
