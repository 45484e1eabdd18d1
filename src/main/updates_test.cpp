// The session's side of self-updates: the automatic-install setting, the built-in key and the
// mark an update leaves for the copy it starts.
#include <gtest/gtest.h>

#include <filesystem>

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

// The copy an update started says so once; a mark of any other version is dropped unsaid.
TEST(Updates, TheUpdateMarkIsToldOnceAndOnlyByTheVersionItNames) {
  test::TempDir d;
  base::StringWriter w;
  auto log = std::make_shared<base::Logger>(&w);
  EXPECT_EQ(updatedNotice(d.Str(), "1.2.0", log), std::nullopt);
  ASSERT_EQ(markUpdate(d.Str(), "1.2.0").Message(), "");
  EXPECT_EQ(updatedNotice(d.Str(), "1.2.0", log), "Orvane Agent was updated to 1.2.0");
  EXPECT_FALSE(std::filesystem::exists(d.Path() / "updated.json"));
  EXPECT_EQ(updatedNotice(d.Str(), "1.2.0", log), std::nullopt);
  EXPECT_NE(w.Text().find("Orvane Agent was updated to 1.2.0"), std::string::npos) << w.Text();

  struct Case {
    const char* mark;  // the file's text
    const char* running;
  } cases[] = {
      {"{\"version\": \"1.2.0\"}", "1.1.0"},  // the hand-over did not happen
      {"{\"version\": \"\"}", ""},
      {"{\"version\": 120}", "1.2.0"},
      {"{}", "1.2.0"},
      {"not json", "1.2.0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mark);
    ASSERT_FALSE(base::WriteFileReplacing(d.Join("updated.json"), c.mark));
    EXPECT_EQ(updatedNotice(d.Str(), c.running, log), std::nullopt);
    EXPECT_FALSE(std::filesystem::exists(d.Path() / "updated.json"));
  }
  unmarkUpdate(d.Str());  // nothing to remove: no harm
}

}  // namespace
}  // namespace orvane::main
