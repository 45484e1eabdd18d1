// The session's side of self-updates: the automatic-install setting and the built-in key.
#include <gtest/gtest.h>

#include "base/files.h"
#include "base/testing/tempdir.h"
#include "main/updates_internal.h"

namespace orvane::main {
namespace {

TEST(Updates, TheAutomaticSettingIsOnUnlessTheFileSaysOff) {
  test::TempDir d;
  EXPECT_TRUE(automaticUpdates(d.Str()));
  ASSERT_EQ(setAutomaticUpdates(d.Str(), false).Message(), "");
  EXPECT_FALSE(automaticUpdates(d.Str()));
  ASSERT_EQ(setAutomaticUpdates(d.Str(), true).Message(), "");
  EXPECT_TRUE(automaticUpdates(d.Str()));
  // Anything but a clear "off" keeps updates on.
  for (const char* text : {"", "{", "[]", "{\"automatic\": \"no\"}", "{\"automatic\": 0}"}) {
    ASSERT_FALSE(base::WriteFileReplacing(d.Join("updates.json"), text));
    EXPECT_TRUE(automaticUpdates(d.Str())) << text;
  }
}

TEST(Updates, TheBuiltInKeyIsAPointOrSubjectPublicKeyInfo) {
  base::StringWriter w;
  auto log = std::make_shared<base::Logger>(&w);
  const std::string spki =
      "MFkwEwYHKoZIzj0CAQYIKoZIzj0DAQcDQgAERSwIgg128ij03sD89EsD3FbDanBSrzv41Pw7CNR0qdFCCfUq9pAh"
      "FuWuIfVOA4DpWvtiXWWXp+tey+xrxPshKw==";
  const std::string point =
      "BEUsCIINdvIo9N7A/PRLA9xWw2pwUq87+NT8OwjUdKnRQgn1KvaQIRblriH1TgOA6Vr7Yl1ll6frXsvsa8T7ISs=";
  Settings s;
  s.ReleaseKey = " " + spki + "\n";
  const std::string a = releaseKey(s, log);
  s.ReleaseKey = point;
  EXPECT_EQ(releaseKey(s, log), a);
  EXPECT_EQ(a.size(), 65u);
  s.ReleaseKey = "";
  EXPECT_EQ(releaseKey(s, log), "");
  EXPECT_EQ(w.Text(), "");
  for (const char* bad : {"not base64", "AAAA", "BEUs"}) {
    s.ReleaseKey = bad;
    EXPECT_EQ(releaseKey(s, log), "") << bad;
  }
  EXPECT_NE(w.Text().find("updates are off: the built-in release key is not a P-256 key in Base64"),
            std::string::npos);
}

}  // namespace
}  // namespace orvane::main
