// The dashboard page signs live input in JavaScript (tools/devserver/web/sign.js); the same
// table of cases is checked there by node and here against the session's own Verify.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "base/crypto.h"
#include "base/json.h"
#include "remote/session_internal.h"

namespace orvane::remote {
namespace {

namespace json = base::json;

json::Value cases() {
  std::ifstream in(
      std::string(ORVANE_TEST_SOURCE_DIR) + "/tools/devserver/web/test/sign_cases.json",
      std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  auto v = json::Parse(ss.str());
  if (!v) return json::Value::array();
  return (*v)["cases"];
}

TEST(DashboardSigning, TheSessionAcceptsEveryCaseOfThePage) {
  json::Value all = cases();
  ASSERT_TRUE(all.is_array());
  ASSERT_GE(all.size(), 5u);
  const SteadyTime now = std::chrono::steady_clock::now();
  for (const json::Value& c : all) {
    const std::string note = c["note"].get<std::string>();
    auto key = base::Base64Decode(c["key"].get<std::string>());
    ASSERT_TRUE(key) << note;
    const std::string channel = c["channel"].get<std::string>();
    const uint64_t counter = std::stoull(c["counter"].get<std::string>());
    const std::string batch = c["batch"].get<std::string>();
    const std::string signature = c["signature"].get<std::string>();

    auto d = Sign(*key, channel, counter, batch);
    EXPECT_EQ(
        base::Base64Encode(std::string_view(reinterpret_cast<const char*>(d.data()), d.size())),
        signature)
        << note;
    Session s(channel, *key, now);
    EXPECT_EQ(s.Verify(now, counter, batch, signature).Message(), "") << note;
    // The same message again is refused: the page must count up.
    EXPECT_EQ(s.Verify(now, counter, batch, signature).Message(),
              "the message's counter is not above the last one")
        << note;
    Session other(channel + "0", *key, now);
    EXPECT_EQ(other.Verify(now, counter, batch, signature).Message(),
              "the message is not signed with the session's key")
        << note;
  }
}

}  // namespace
}  // namespace orvane::remote
