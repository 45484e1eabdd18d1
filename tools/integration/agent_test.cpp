// A whole agent, assembled by the session as the entry assembles it, against the stand-in: it
// links when the dashboard confirms its code, reports, keeps the link over a restart, stops on
// cancellation and forgets the link once the dashboard removes the PC.
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "agent/status.h"
#include "base/text.h"
#include "main/session.h"
#include "base/testing/env.h"
#include "base/testing/tempdir.h"
#include "fixture_test.h"
#include "running_test.h"

namespace orvane::integration {
namespace {

namespace json = base::json;
namespace stdfs = std::filesystem;

size_t samples(Admin& admin, const std::string& machineID) {
  json::Value list = admin.Call("GET", "/admin/machines/" + machineID + "/samples").json;
  return list.is_array() ? list.size() : 0;
}

// The session's project scanner searches only the test's own folder: by default it would walk
// the home folder and every fixed drive, all of Z: under Wine.
TEST(DevserverAgent, LinksReportsKeepsTheLinkOverARestartAndForgetsItWhenRemoved) {
  auto b = FixtureBackend();
  ASSERT_TRUE(b.ok()) << b.error().Message();
  Admin admin(b->url);
  ASSERT_EQ(admin.Post("/admin/settings", {{"report_interval", 1}}).status, 200);
  test::TempDir d;
  const stdfs::path home = d.Path() / "state";
  HomeIs h(home.string());
  const main::Settings settings{b->url + "/", b->key, b->url, "0.1.0-integration"};
  auto state = [&] { return readFile(home / "agent.json"); };
  auto agentLog = [&] { return "agent.log:\n" + readFile(home / "agent.log"); };

  std::string machineID, deviceCode;
  {
    Running run(settings, true, home.string());
    ASSERT_EQ(run.error, "");

    // Not started at sign-in: it asks for a code at once and opens the link page once.
    ASSERT_TRUE(Eventually([&] { return run.Last().Phase == agent::PhaseWaitingForCode; }))
        << agentLog();
    const std::string code = run.Last().UserCode;
    ASSERT_EQ(code.size(), 8u);
    EXPECT_EQ(run.Opened(),
              (std::vector<std::string>{b->url + "/pc?code=" + agent::FormatUserCode(code)}));

    auto confirmed =
        admin.Post("/admin/confirm", {{"user_code", Typed(code)}, {"name", "Wine PC"}});
    ASSERT_EQ(confirmed.status, 200) << confirmed.body;
    machineID = confirmed.json.value("machine_id", "");

    // Linked: the state file holds the link, and reports with the specs arrive. The file is read
    // once the status says it was written: on Windows a reader holding it open makes the
    // agent's replacement of it fail.
    ASSERT_TRUE(Eventually([&] { return run.Last().Phase == agent::PhaseLinked; })) << agentLog();
    EXPECT_EQ(run.Last(), (agent::Status{agent::PhaseLinked, "Wine PC", "", false}));
    auto saved = json::Parse(state());
    ASSERT_TRUE(saved.ok()) << state();
    EXPECT_EQ((*saved)["paired"], true) << state();
    EXPECT_EQ((*saved)["name"], "Wine PC");
    deviceCode = saved->value("device_code", "");
    EXPECT_EQ(deviceCode.size(), 43u);
    ASSERT_TRUE(Eventually([&] { return samples(admin, machineID) >= 2; })) << agentLog();
    json::Value m = admin.Machine(machineID);
    EXPECT_EQ(m["name"], "Wine PC");
    EXPECT_EQ(m["linked"], true);
    EXPECT_TRUE(m["last_report_at"].is_string());
    EXPECT_EQ(m["agent_version"], "0.1.0-integration");
    ASSERT_TRUE(m["specs"].is_object()) << m.dump();
    EXPECT_EQ(m["specs"]["hostname"], main::deviceName());
    // The machine's own measurements, not placeholders.
    EXPECT_TRUE(m["specs"]["mem_total"].is_number_unsigned() && m["specs"]["mem_total"] > 0)
        << m.dump();
    EXPECT_TRUE(m["sample"]["mem_total"].is_number_unsigned() && m["sample"]["mem_total"] > 0)
        << m.dump();
    EXPECT_TRUE(run.Stop());
  }
  std::string log = readFile(home / "agent.log");
  EXPECT_EQ(count(log, " Orvane Agent 0.1.0-integration starting (state in " + home.string() + ")"),
            1u)
      << log;
  EXPECT_NE(log.find(" linking this PC\n"), std::string::npos) << log;
  EXPECT_NE(log.find(" linked as \"Wine PC\"\n"), std::string::npos) << log;
  EXPECT_EQ(log.find(deviceCode), std::string::npos) << "the device code reached the log";
  EXPECT_EQ(log.find("could not save"), std::string::npos) << log;

  {
    // Started again, at sign-in: the saved link is used at once, without linking.
    Running run(settings, false, home.string());
    ASSERT_EQ(run.error, "");
    const size_t before = samples(admin, machineID);
    ASSERT_TRUE(Eventually([&] { return samples(admin, machineID) > before; })) << agentLog();
    EXPECT_TRUE(Eventually([&] { return run.Last().Phase == agent::PhaseLinked; }));
    EXPECT_TRUE(run.Opened().empty());

    // Removed in the dashboard: the next report hears "unknown" and the link is forgotten.
    ASSERT_EQ(admin.Post("/admin/remove", {{"machine_id", machineID}}).status, 200);
    ASSERT_TRUE(Eventually([&] { return run.Last().Phase == agent::PhaseNotLinked; }))
        << agentLog();
    EXPECT_EQ(run.Last(), (agent::Status{agent::PhaseNotLinked, "", "", false}));
    EXPECT_EQ(state(), "{}\n");
    for (const auto& s : run.Statuses())
      EXPECT_NE(s.Phase, agent::PhaseWaitingForCode) << "it linked again by itself";
    EXPECT_TRUE(run.Stop());
  }
  log = readFile(home / "agent.log");
  EXPECT_EQ(count(log, " linking this PC\n"), 1u) << log;
  EXPECT_NE(log.find(" Orvane no longer knows this PC (removed in Orvane); forgetting the link\n"),
            std::string::npos)
      << log;
  EXPECT_EQ(log.find(deviceCode), std::string::npos) << "the device code reached the log";
  EXPECT_EQ(log.find("could not save"), std::string::npos) << log;
}

}  // namespace
}  // namespace orvane::integration
