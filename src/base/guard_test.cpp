/*
 * Checks that exceptions from the work become one log line each, and that none escapes from
 * RunGuarded.
 */
#include "base/guard.h"

#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace orvane::base {
namespace {

TEST(RunGuarded, LogsWhatTheWorkThrowsAndGoesOn) {
  struct Case {
    std::function<void()> fn;
    std::vector<std::string> want;
  };
  // Work that succeeds logs nothing; a thrown int carries no text, so it gets the fixed wording.
  const Case cases[] = {
      {[] {}, {}},
      {[] { throw std::runtime_error("no box today"); }, {"showing the code failed: no box today"}},
      {[] { throw 7; }, {"showing the code failed: unknown exception"}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> lines;
    RunGuarded("showing the code", c.fn, [&](const std::string& l) { lines.push_back(l); });
    EXPECT_EQ(lines, c.want);
  }
}

TEST(RunGuarded, ALogThatThrowsOrIsMissingEndsNothing) {
  auto boom = [] { throw std::runtime_error("boom"); };
  // A null log drops the message; below, the log's own exception is swallowed.
  EXPECT_NO_THROW(RunGuarded("x", boom, nullptr));
  EXPECT_NO_THROW(RunGuarded("x", boom, [](const std::string&) { throw 1; }));
}

}  // namespace
}  // namespace orvane::base
