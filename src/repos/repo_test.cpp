/*
 * Pins the exact JSON text of a Repo, key order included, first with little set and then with
 * every field set, and checks that the full record survives the round trip.
 */
#include "repos/repo.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace orvane::repos {
namespace {

TEST(Repo, OptionalCountsTellUnknownFromZero) {
  Repo r;
  r.Path = R"(C:\src\app)";
  r.Name = "app";
  EXPECT_EQ(
      base::json::Dump(ToJSON(r)),
      R"({"path":"C:\\src\\app","name":"app","has_remote":false,"claude_branches":0,"claude_made":false})");
  r.Branch = "main";
  r.HeadSHA = std::string(40, 'a');
  // An empty message in a set optional must still be written, unlike an empty Branch, which is
  // dropped. The same holds for the Unpushed count of 0 below.
  r.LastCommitMessage = "";
  r.LastCommitAt = "2024-01-02T03:04:05Z";
  r.HasRemote = true;
  r.GitHub = "o/n";
  r.Unpushed = 0;
  r.Dirty = 3;
  r.ClaudeBranches = 2;
  r.ClaudeMade = true;
  EXPECT_EQ(
      base::json::Dump(ToJSON(r)),
      R"({"path":"C:\\src\\app","name":"app","branch":"main","head_sha":")" + std::string(40, 'a') +
          R"(","last_commit_message":"","last_commit_at":"2024-01-02T03:04:05Z","has_remote":true,)"
          R"("github":"o/n","unpushed":0,"dirty":3,"claude_branches":2,"claude_made":true})");
  Repo back;
  ASSERT_TRUE(FromJSON(ToJSON(r), back).ok());
  EXPECT_EQ(back, r);
}

}  // namespace
}  // namespace orvane::repos
