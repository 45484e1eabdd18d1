#include <sys/wait.h>

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "base/logger.h"
#include "base/signal.h"
#include "main/linux_internal.h"
#include "base/testing/env.h"
#include "base/testing/tempdir.h"

namespace orvane::main {
namespace {

namespace stdfs = std::filesystem;
using namespace std::chrono_literals;

struct PathIs {
  explicit PathIs(const std::string& p) : old(std::getenv("PATH") ? std::getenv("PATH") : "") {
    test::SetEnv("PATH", p.c_str());
  }
  ~PathIs() { test::SetEnv("PATH", old.c_str()); }
  std::string old;
};

TEST(OpenURL, OneArgumentAndNoShell) {
  test::TempDir d;
  stdfs::path opener = d.Path() / "xdg-open";
  stdfs::path record = d.Path() / "record";
  std::ofstream(opener) << "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$1\" > \"" << record.string()
                        << ".part\"\nmv \"" << record.string() << ".part\" \"" << record.string()
                        << "\"\n";
  stdfs::permissions(opener, stdfs::perms::owner_all);
  const std::string url =
      "https://orvane.example/pc?code=AB CD&x=$(touch " + (d.Path() / "pwned").string() + ");y";
  {
    PathIs p(d.Str() + ":/usr/bin:/bin");
    ASSERT_FALSE(openURL(url));
  }
  for (int i = 0; i < 1000 && !stdfs::exists(record); i++) std::this_thread::sleep_for(10ms);
  std::ifstream in(record);
  std::stringstream ss;
  ss << in.rdbuf();
  EXPECT_EQ(ss.str(), "1\n" + url + "\n");
  EXPECT_FALSE(stdfs::exists(d.Path() / "pwned"));
}

TEST(OpenURL, MissingOpenerIsAnError) {
  test::TempDir d;
  PathIs p(d.Str());
  base::Error e = openURL("https://orvane.example/pc?code=ABCD-1234");
  ASSERT_TRUE(e);
  EXPECT_EQ(e.Message(), "starting xdg-open: no such file or directory");
}

TEST(Autostart, TheExecLineQuotesWhatTheFormatReserves) {
  // Inside quotes `"`, "`", "$" and "\\" take a backslash; then the string type doubles every
  // backslash.
  auto exec = [](const std::string& exe) {
    std::string e = autostartEntry(exe);
    size_t at = e.find("\nExec=") + 6;
    return e.substr(at, e.find('\n', at) - at);
  };
  EXPECT_EQ(exec("/usr/bin/orvane-agent"), "\"/usr/bin/orvane-agent\" --background");
  EXPECT_EQ(exec("/opt/my $app/\"x\"`y`\\z"),
            "\"/opt/my \\\\$app/\\\\\"x\\\\\"\\\\`y\\\\`\\\\\\\\z\" --background");
  test::SetEnv("XDG_CONFIG_HOME", "relative/ignored");
  const char* home = std::getenv("HOME");
  ASSERT_NE(home, nullptr);
  EXPECT_EQ(autostartFile(), std::string(home) + "/.config/autostart/orvane-agent.desktop");
  test::SetEnv("XDG_CONFIG_HOME", "/cfg");
  EXPECT_EQ(autostartFile(), "/cfg/autostart/orvane-agent.desktop");
  test::SetEnv("XDG_CONFIG_HOME", nullptr);
}

TEST(SingleInstance, SecondLockInTheSameFolderIsRefused) {
  test::TempDir d;
  base::Error err;
  EXPECT_EQ(singleInstance(d.Str(), err), lockResult::kTaken) << err.Message();
  // flock locks belong to the open file, so a second open in this process conflicts too.
  EXPECT_EQ(singleInstance(d.Str(), err), lockResult::kHeldElsewhere);
  EXPECT_EQ(singleInstance((d.Path() / "missing").string(), err), lockResult::kFailed);
  EXPECT_EQ(err.Message().rfind("taking the single-instance lock: open ", 0), 0u) << err.Message();
}

// A notify-send that appends its arguments, one per line, then a blank line, in one write: the
// agent does not wait for it, so several may run at once.
stdfs::path fakeNotifySend(const stdfs::path& dir, const stdfs::path& record) {
  stdfs::path p = dir / "notify-send";
  std::ofstream(p) << "#!/bin/sh\nout=$(printf '%s\\n' \"$@\")\nprintf '%s\\n\\n' \"$out\" >> \""
                   << record.string() << "\"\n";
  stdfs::permissions(p, stdfs::perms::owner_all);
  return p;
}

std::string waitForBlankLines(const stdfs::path& record, size_t n) {
  std::string text;
  for (int i = 0; i < 1000; i++) {
    std::ifstream in(record);
    std::stringstream ss;
    ss << in.rdbuf();
    text = ss.str();
    size_t blanks = 0;
    for (size_t at = text.find("\n\n"); at != std::string::npos; at = text.find("\n\n", at + 2))
      blanks++;
    if (blanks >= n) break;
    std::this_thread::sleep_for(10ms);
  }
  return text;
}

// The records, each ending with its blank line, sorted.
std::vector<std::string> blocks(const std::string& text) {
  std::vector<std::string> out;
  for (size_t from = 0, at; (at = text.find("\n\n", from)) != std::string::npos; from = at + 2)
    out.push_back(text.substr(from, at + 2 - from));
  std::sort(out.begin(), out.end());
  return out;
}

TEST(PersonNotices, LogStandardErrorAndADesktopNotificationOncePerSession) {
  test::TempDir d;
  const stdfs::path record = d.Path() / "record";
  fakeNotifySend(d.Path(), record);
  PathIs p(d.Str() + ":/usr/bin:/bin");
  base::StringWriter log, err;
  personNotices n(std::make_shared<base::Logger>(&log), &err);
  n.SessionChanged(0);  // nothing was open: nothing to tell
  n.SessionChanged(1);
  n.SessionChanged(1);  // the same session again
  n.SessionChanged(0);
  n.Tell("-Orvane: restarting this PC, as asked from your dashboard.");
  const std::string sent = waitForBlankLines(record, 3);
  const std::string opened = kLinuxLiveNotice, ended = kLinuxLiveEnded;
  const std::string restart = "-Orvane: restarting this PC, as asked from your dashboard.";
  EXPECT_EQ(err.Text(), opened + "\n" + ended + "\n" + restart + "\n");
  // The notifications run side by side, so they may land in any order.
  EXPECT_EQ(blocks(sent),
            blocks("--app-name=Orvane Agent\n--\nOrvane Agent\n" + opened +
                   "\n\n--app-name=Orvane Agent\n--\nOrvane Agent\n" + ended +
                   "\n\n--app-name=Orvane Agent\n--\nOrvane Agent\n" + restart + "\n\n"));
  const std::string logged = log.Text();
  for (const std::string& text : {opened, ended, restart})
    EXPECT_NE(logged.find(" remote: " + text + "\n"), std::string::npos) << logged;

  // Without notify-send the other two still say it; with the log on standard error, once.
  PathIs none(d.Str() + "/none");
  EXPECT_FALSE(notifySend("x"));
  base::StringWriter alone;
  personNotices quiet(std::make_shared<base::Logger>(&alone), nullptr);
  quiet.SessionChanged(4);
  EXPECT_NE(alone.Text().find(" remote: " + opened + "\n"), std::string::npos);
}

int taskCount() {
  int n = 0;
  for ([[maybe_unused]] const auto& t : stdfs::directory_iterator("/proc/self/task")) n++;
  return n;
}

// Each raise reaches onChange on the waiting task, with no task but it started for the wait,
// and a stop signal ends the wait. The signal goes to the waiting task alone, which blocks them.
TEST(WaitForStop, RaisesReachTheWaitingTaskUntilAStopSignal) {
  std::thread([] {}).join();  // a sanitizer's own thread, if any, starts with the first thread
  for (int stop : {SIGTERM, SIGINT, SIGHUP, SIGQUIT}) {
    SCOPED_TRACE(stop);
    auto changed = std::make_shared<base::Signal>();
    const int before = taskCount();
    std::atomic<pid_t> waiter{0};
    std::atomic<int> seen{0}, most{0};
    std::atomic<bool> elsewhere{false};
    std::thread t([&] {
      sigset_t stops;
      sigemptyset(&stops);
      for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaddset(&stops, sig);
      pthread_sigmask(SIG_BLOCK, &stops, nullptr);
      waiter = gettid();
      waitForStop(changed, [&] {
        if (gettid() != waiter) elsewhere = true;
        most = std::max(most.load(), taskCount());
        seen++;
      });
    });
    for (int i = 1; i <= 3; i++) {
      changed->Raise();
      for (int k = 0; k < 6000 && seen < i; k++) std::this_thread::sleep_for(10ms);
      if (seen < i) break;  // told below; the waiting task still has to end
    }
    pthread_kill(t.native_handle(), stop);
    t.join();
    EXPECT_EQ(seen, 3);
    EXPECT_FALSE(elsewhere);
    EXPECT_EQ(most, before + 1);  // the waiting task itself
  }
}

}  // namespace
}  // namespace orvane::main
