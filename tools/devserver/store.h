// The stand-in's records in one SQLite file. Every statement is prepared with bound values.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/result.h"

struct sqlite3;

namespace orvane::devserver {

// Times are milliseconds since the Unix epoch on the server's clock.
struct Machine {
  std::string id;
  std::string tokenHash;     // SHA-256 of the device code, in hex; the code itself is not kept
  std::string proposedName;  // "p_name" of the last "machine_pair_start"
  std::string name;          // the name given when the code was confirmed
  bool linked = false;
  std::optional<std::string> userCode;  // the code waiting for confirmation, without hyphen
  int64_t codeExpiresAt = 0;
  std::string agentVersion;
  int64_t createdAt = 0;
  std::optional<int64_t> lastReportAt;
  std::optional<std::string> sample;  // JSON texts as received
  std::optional<std::string> specs;
  std::optional<std::string> repos;
};

struct Command {
  std::string id;
  std::string machineId;
  std::string kind;
  std::string args;   // JSON text
  std::string state;  // "queued", "taken", "finished"
  std::optional<bool> ok;
  std::optional<std::string> result;  // JSON text
  int64_t createdAt = 0;
  std::optional<int64_t> takenAt;
};

struct StoredSample {
  int64_t at = 0;
  std::string sample;
};

class Store {
 public:
  static base::Result<std::unique_ptr<Store>> Open(const std::string& path);
  ~Store();
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  base::Result<std::optional<Machine>> MachineByToken(const std::string& tokenHash);
  base::Result<std::optional<Machine>> MachineById(const std::string& id);
  base::Result<std::optional<Machine>> MachineByUserCode(const std::string& code);
  base::Result<std::vector<Machine>> Machines();
  base::Result<bool> UserCodeTaken(const std::string& code);

  base::Error InsertMachine(const Machine& m);
  // Removes machines whose code ran out before anyone confirmed it, but for the one whose
  // token hash is `keep`.
  base::Error RemoveExpiredPending(int64_t now, const std::string& keep);
  // A fresh code for a machine that is not linked yet.
  base::Error SetPending(const std::string& id, const std::string& userCode, int64_t expiresAt,
                         const std::string& proposedName, const std::string& specs,
                         const std::string& agentVersion);
  base::Error UpdateDescription(const std::string& id, const std::string& specs,
                                const std::string& agentVersion);
  base::Error Link(const std::string& id, const std::string& name);
  // Keeps the latest sample (and specs and version when given) and the newest `historyLimit`
  // samples of the machine.
  base::Error SaveReport(const std::string& id, int64_t at, const std::string& sample,
                         const std::optional<std::string>& specs,
                         const std::optional<std::string>& agentVersion, int historyLimit);
  base::Result<std::vector<StoredSample>> Samples(const std::string& id);
  base::Error SaveRepos(const std::string& id, const std::string& repos);
  // Sessions keyed by their "id" within one machine, as JSON texts, in first-seen order.
  base::Error UpsertSessions(const std::string& id,
                             const std::vector<std::pair<std::string, std::string>>& sessions);
  base::Result<std::vector<std::string>> Sessions(const std::string& id);
  // Everything of the machine goes: its token, code, commands, samples, projects and sessions.
  base::Result<bool> RemoveMachine(const std::string& id);

  base::Error InsertCommand(const Command& c, int64_t at);
  base::Result<std::optional<Command>> CommandById(const std::string& id);
  // The machine's queued commands in the order they were queued, as long as `fits` accepts
  // them, marked taken at `now`.
  base::Result<std::vector<Command>> TakeCommands(const std::string& machineId, int64_t now,
                                                  const std::function<bool(const Command&)>& fits);
  base::Error FinishCommand(const std::string& id, bool ok, const std::string& result);
  // Ends as failed the machine's commands queued or taken at `before` or earlier, with the
  // result `stale` gives for the state each was in.
  base::Error EndStaleCommands(const std::string& machineId, int64_t before,
                               const std::function<std::string(const std::string&)>& stale);

  // Wrong codes typed after `since`; older ones are forgotten.
  base::Result<int64_t> RecentConfirmFailures(int64_t since);
  base::Error AddConfirmFailure(int64_t at);

  // The record of the platform's current release as published (JSON text).
  base::Result<std::optional<std::string>> Release(const std::string& platform);
  base::Error SetRelease(const std::string& platform, const std::string& record, int64_t at);

  base::Result<std::optional<int64_t>> Setting(const std::string& name);
  base::Error SetSetting(const std::string& name, int64_t value);

 private:
  explicit Store(sqlite3* db) : db_(db) {}
  base::Error exec(const char* sql);
  sqlite3* db_;
};

}  // namespace orvane::devserver
