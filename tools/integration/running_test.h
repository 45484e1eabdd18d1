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
          std::lock_guard lk(mu_);
          opened_.push_back(url);
          return base::Error();
        },
        [this](const agent::Status& s) {
          std::lock_guard lk(mu_);
          statuses_.push_back(s);
        },
        "", std::vector<repos::Root>{{scanRoot, 2}}, std::move(system));
    if (!started.ok()) {
      error = started.error().Message();
      return;
    }
    s = std::move(started.value());
    std::tie(ctx_, cancel_) = base::WithCancel(base::Context());
    task_ = std::thread([this, linkAtOnce] {
      base::Error e = s.agent->Run(ctx_, linkAtOnce);
      std::lock_guard lk(mu_);
      runErr_ = e;
      done_ = true;
      cv_.notify_all();
    });
  }
  ~Running() { Stop(); }

  // Ends the run as the tray's "Quit" does; false when Run did not return.
  bool Stop() {
    if (!task_.joinable()) return true;
    cancel_();
    {
      std::unique_lock lk(mu_);
      if (!cv_.wait_for(lk, std::chrono::seconds(20), [&] { return done_; })) {
        // A Run that ignores its cancellation would hang the test until CTest's time-out.
        std::fprintf(stderr, "the agent's Run did not return within 20 s of its cancellation\n");
        std::fflush(stderr);
        std::abort();
      }
    }
    task_.join();
    s.close();
    return runErr_.ok();
  }

  agent::Status Last() {
    std::lock_guard lk(mu_);
    return statuses_.empty() ? agent::Status{} : statuses_.back();
  }
  std::vector<agent::Status> Statuses() {
    std::lock_guard lk(mu_);
    return statuses_;
  }
  std::vector<std::string> Opened() {
    std::lock_guard lk(mu_);
    return opened_;
  }

  std::string error;  // set when the session could not be assembled
  main::session s;

 private:
  base::Context ctx_;
  base::CancelFunc cancel_;
  std::thread task_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool done_ = false;
  base::Error runErr_;
  std::vector<agent::Status> statuses_;
  std::vector<std::string> opened_;
};

struct HomeIs {
  explicit HomeIs(const std::string& dir) { test::SetEnv("ORVANE_AGENT_HOME", dir.c_str()); }
  ~HomeIs() { test::SetEnv("ORVANE_AGENT_HOME", nullptr); }
};

}  // namespace orvane::integration
