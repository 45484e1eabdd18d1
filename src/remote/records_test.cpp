/*
 * Checks the exact JSON text of the records, key order included, and that a Failure survives being
 * wrapped in another error.
 */
#include "remote/records.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace orvane::remote {
namespace {

using base::json::Dump;

TEST(RemoteRecords, InfoCarriesEveryCapabilityFlat) {
  EXPECT_EQ(
      Dump(ToJSON(Info{})),
      R"({"enabled":false,"os":"","input":false,"power":false,"media":false,"launch":false})");
  // The inner braces fill Caps in the order of its fields: OS, Input, Power, Media, Launch. Only
  // Media is false.
  EXPECT_EQ(
      Dump(ToJSON(Info{true, {"windows", true, true, false, true}})),
      R"({"enabled":true,"os":"windows","input":true,"power":true,"media":false,"launch":true})");
  EXPECT_EQ(Dump(ToJSON(NetInfo{})), "{}");
  EXPECT_EQ(Dump(ToJSON(NetInfo{"aa:bb:cc:dd:ee:ff", "192.168.1.255", "Ethernet"})),
            R"({"mac":"aa:bb:cc:dd:ee:ff","broadcast":"192.168.1.255","iface":"Ethernet"})");
}

TEST(RemoteRecords, FailureTextAndError) {
  Failure f{CodeBadArgs, "the command's arguments cannot be read"};
  EXPECT_EQ(f.Text(), "bad_args: the command's arguments cannot be read");
  auto e = base::Wrap("volume", FailureError(f));
  // Stops the test on null, since the next line dereferences the pointer.
  ASSERT_NE(e.As<Failure>(), nullptr);
  EXPECT_EQ(*e.As<Failure>(), f);
  EXPECT_TRUE(e.Is(base::ErrorKind::Failure));
}

TEST(RemoteRecords, ResultDataKeysInByteOrder) {
  Result r;
  // Set in reverse order, so the expected text shows that the map's sorting decides and not the
  // insertion.
  r.Data["volume"] = 40;
  r.Data["app"] = "Steam";
  EXPECT_EQ(Dump(ToJSON(r)), R"({"app":"Steam","volume":40})");
}

}  // namespace
}  // namespace orvane::remote
