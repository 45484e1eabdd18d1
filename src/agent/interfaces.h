// What the agent needs from the rest of the program. It sees every collaborator only through
// these; values sent to the back end are JSON values.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "api/records.h"
#include "base/context.h"
#include "base/json.h"
#include "base/result.h"
#include "games/records.h"
#include "measure/records.h"
#include "remote/records.h"
#include "repos/repo.h"
#include "store/state.h"

namespace orvane::agent {

// The back end. Every error text begins with the procedure's name. Called from every task of
// the agent at once (the Run task and the report, projects, games and remote loops).
class Server {
 public:
  virtual ~Server() = default;
  virtual base::Result<api::FinishAnswer> CommandsFinish(const base::Context& ctx,
                                                         const std::string& token,
                                                         const std::string& id, bool ok,
                                                         const base::json::Value& result) = 0;
  virtual base::Result<api::CommandsAnswer> CommandsTake(const base::Context& ctx,
                                                         const std::string& token) = 0;
  virtual base::Result<api::GamesAnswer> GameSessionsReport(const base::Context& ctx,
                                                            const std::string& token,
                                                            const base::json::Value& sessions) = 0;
  virtual base::Result<api::PairAnswer> PairPoll(const base::Context& ctx,
                                                 const std::string& deviceCode) = 0;
  virtual base::Result<api::PairAnswer> PairStart(const base::Context& ctx,
                                                  const std::string& deviceCode,
                                                  const std::string& name,
                                                  const base::json::Value& specs,
                                                  const std::string& version) = 0;
  // No specs: neither specs nor version are sent.
  virtual base::Result<api::ReportAnswer> Report(const base::Context& ctx, const std::string& token,
                                                 const base::json::Value& sample,
                                                 const std::optional<base::json::Value>& specs,
                                                 const std::string& version) = 0;
  virtual base::Result<api::ReposAnswer> ReposReport(const base::Context& ctx,
                                                     const std::string& token,
                                                     const base::json::Value& repos) = 0;
};

// Measurements never fail as a whole: what cannot be read is left out. Called from the Run
// task while linking and from the report loop, possibly at the same time.
class Measurer {
 public:
  virtual ~Measurer() = default;
  virtual measure::Sample Sample(const base::Context& ctx) = 0;
  virtual measure::Specs Specs(const base::Context& ctx) = 0;
};

// Only the Run task: Load once before any Save.
class StateStore {
 public:
  virtual ~StateStore() = default;
  virtual base::Result<store::State> Load() = 0;
  virtual base::Error Save(const store::State& state) = 0;
};

// Only the games loop.
class GameStore {
 public:
  virtual ~GameStore() = default;
  virtual base::Result<games::Saved> Load() = 0;
  virtual base::Error Save(const games::Saved& saved) = 0;
};

// Only the projects loop.
class RepoScanner {
 public:
  virtual ~RepoScanner() = default;
  virtual base::Result<std::vector<repos::Repo>> Scan(const base::Context& ctx) = 0;
};

// Only the games loop.
class GameWatcher {
 public:
  virtual ~GameWatcher() = default;
  virtual base::Result<std::vector<games::Game>> Running(const base::Context& ctx) = 0;
};

// Describe from the report loop, everything else from the remote loop, at the same time.
class RemoteControl {
 public:
  virtual ~RemoteControl() = default;
  virtual void Close() = 0;
  virtual std::pair<remote::Info, std::optional<remote::NetInfo>> Describe() = 0;
  virtual bool Enabled() = 0;
  // args: the command's raw JSON, as received.
  virtual base::Result<remote::Result> Handle(const base::Context& ctx, const std::string& kind,
                                              const std::string& args) = 0;
  virtual bool SessionActive() = 0;
};

// Self-updates while linked: the report loop keeps the schedule and runs each check on a
// short-lived task, so that a download of minutes delays no report.
class Updates {
 public:
  virtual ~Updates() = default;
  // False when this build never updates (it says why once).
  virtual bool Ready() = 0;
  // One check, which may download and hand over; the wait until the next.
  virtual std::chrono::nanoseconds Check(const base::Context& ctx, const std::string& token) = 0;
};

}  // namespace orvane::agent
