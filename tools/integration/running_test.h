// One start of the whole program against the stand-in, as the entry runs it, for the
// integration tests: the session and the agent's Run on a task of its own.
#pragma once

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "main/session.h"
#include "base/testing/env.h"
#include "base/testing/tempdir.h"

namespace orvane::integration {

namespace stdfs = std::filesystem;

inline std::string readFile(const stdfs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline size_t count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
    n++;
  return n;
}

// One start of the program: the session, and the agent's Run on a task of its own.
class Running {
 public:
  Running(const main::Settings& settings, bool linkAtOnce, const std::string& scanRoot,
          std::shared_ptr<remote::System> system = nullptr) {
    auto started = main::startSessionWith(
        settings, nullptr,
        [this](const std::string& url) {
          std::lock_guard lk(mu);
          opened.push_back(url);
          return base::Error();
        },
        [this](const agent::Status& s) {
          std::lock_guard lk(mu);
          statuses.push_back(s);
        },
        "", std::vector<repos::Root>{{scanRoot, 2}}, std::move(system));
    if (!started.ok()) {
      error = started.error().Message();
      return;
    }
    s = std::move(started.value());
    std::tie(ctx, cancel) = base::WithCancel(base::Context());
    task = std::thread([this, linkAtOnce] {
      base::Error e = s.agent->Run(ctx, linkAtOnce);
      std::lock_guard lk(mu);
      runErr = e;
      done = true;
      cv.notify_all();
    });
  }
  ~Running() { Stop(); }

  // Ends the run as the tray's "Quit" does; false when Run did not return.
  bool Stop() {
    if (!task.joinable()) return true;
    cancel();
    {
      std::unique_lock lk(mu);
      if (!cv.wait_for(lk, std::chrono::seconds(20), [&] { return done; })) {
        // A Run that ignores its cancellation would hang the test until CTest's time-out.
        std::fprintf(stderr, "the agent's Run did not return within 20 s of its cancellation\n");
        std::fflush(stderr);
        std::abort();
      }
    }
    task.join();
    s.close();
    return runErr.ok();
  }

  agent::Status Last() {
    std::lock_guard lk(mu);
    return statuses.empty() ? agent::Status{} : statuses.back();
  }
  std::vector<agent::Status> Statuses() {
    std::lock_guard lk(mu);
    return statuses;
  }
  std::vector<std::string> Opened() {
    std::lock_guard lk(mu);
    return opened;
  }

  std::string error;  // set when the session could not be assembled
  main::session s;

 private:
  base::Context ctx;
  base::CancelFunc cancel;
  std::thread task;
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  base::Error runErr;
  std::vector<agent::Status> statuses;
  std::vector<std::string> opened;
};

struct HomeIs {
  explicit HomeIs(const std::string& dir) { test::SetEnv("ORVANE_AGENT_HOME", dir.c_str()); }
  ~HomeIs() { test::SetEnv("ORVANE_AGENT_HOME", nullptr); }
};

}  // namespace orvane::integration
