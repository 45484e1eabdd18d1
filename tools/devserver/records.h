// What answers the seven procedures and the dashboard's routes: the embedded SQLite store, or a
// PostgreSQL database holding the hosted project's functions. The backend checks the
// parameters first, so both see the same well-formed calls and give the same answers.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "base/result.h"
#include "json.h"

namespace orvane::devserver {

class Store;

// The intervals the agent is told when none is set (seconds).
inline constexpr const char* kReportInterval = "report_interval";
inline constexpr const char* kReposInterval = "repos_interval";
inline constexpr const char* kCommandsInterval = "commands_interval";
inline constexpr int64_t kReportDefault = 10;
inline constexpr int64_t kReposDefault = 600;
inline constexpr int64_t kCommandsDefault = 5;

inline constexpr int64_t kCodeLifetimeMs = 600'000;
inline constexpr int kHistory = 360;

// Wrong codes a user may type per kConfirmWindowMs.
inline constexpr int kConfirmFailures = 10;
inline constexpr int64_t kConfirmWindowMs = 600'000;

// A command not taken within this long, or taken and not finished within it, has failed.
inline constexpr int64_t kCommandLifetimeMs = 600'000;
// The bytes of the commands one take hands out, each counted with 2 for its separator: the
// agent reads answers of 256 KiB, and the rest of the answer needs a little room.
inline constexpr size_t kCommandsBudget = 262'144 - 1'024;

enum class ConfirmOutcome { Linked, NotFound, TooManyAttempts };
struct Confirmation {
  ConfirmOutcome outcome = ConfirmOutcome::NotFound;
  std::string machineId;  // when linked
};

// Times are milliseconds since the Unix epoch on the server's clock.
class Records {
 public:
  virtual ~Records() = default;

  // Each answer is the procedure's JSON object.
  virtual base::Result<Json> PairStart(int64_t now, const std::string& device,
                                       const std::string& name, const Json& specs,
                                       const std::string& version) = 0;
  virtual base::Result<Json> PairPoll(int64_t now, const std::string& device) = 0;
  // `version` is absent or not empty.
  virtual base::Result<Json> Report(int64_t now, const std::string& token, const Json& sample,
                                    const Json* specs,
                                    const std::optional<std::string>& version) = 0;
  virtual base::Result<Json> ReposReport(int64_t now, const std::string& token,
                                         const Json& repos) = 0;
  // Every session is an object with a non-empty string "id".
  virtual base::Result<Json> SessionsReport(int64_t now, const std::string& token,
                                            const Json& sessions) = 0;
  virtual base::Result<Json> CommandsTake(int64_t now, const std::string& token) = 0;
  virtual base::Result<Json> CommandsFinish(int64_t now, const std::string& token,
                                            const std::string& id, bool ok, const Json& result) = 0;

  // `version` parses as a version. The platform's release when it is above that version:
  // {"status": "ok", "release": {...}}; {"status": "none"} otherwise.
  virtual base::Result<Json> ReleaseLatest(int64_t now, const std::string& token,
                                           const std::string& platform,
                                           const std::string& version) = 0;
  // A record whose fields the backend checked; replaces the platform's release.
  virtual base::Error PublishRelease(int64_t now, const Json& record) = 0;

  // Links the machine waiting for `code` (upper case, no hyphen) under `name` (trimmed; empty
  // keeps the proposed one). A code that links nothing counts against the user's limit.
  virtual base::Result<Confirmation> Confirm(int64_t now, const std::string& code,
                                             const std::string& name) = 0;
  // The array GET /admin/machines answers.
  virtual base::Result<Json> Machines(int64_t now) = 0;
  // [{"at", "sample"}] oldest first; absent for an unknown machine.
  virtual base::Result<std::optional<Json>> Samples(const std::string& machineId) = 0;
  // The new command's id; absent for an unknown machine.
  virtual base::Result<std::optional<std::string>> AddCommand(int64_t now,
                                                              const std::string& machineId,
                                                              const std::string& kind,
                                                              const Json& args) = 0;
  // {"id", "kind", "state", "ok", "result"}; absent for an unknown command.
  virtual base::Result<std::optional<Json>> CommandState(int64_t now, const std::string& id) = 0;
  // false for an unknown machine.
  virtual base::Result<bool> Remove(const std::string& machineId) = 0;
  virtual base::Result<std::optional<int64_t>> Setting(const std::string& name) = 0;
  virtual base::Error SetSetting(const std::string& name, int64_t value) = 0;
};

// The embedded store: the records in one SQLite file.
std::unique_ptr<Records> SqliteRecords(std::unique_ptr<Store> store);

// A PostgreSQL database through libpq, over `connections` connections, each call on one of
// its own (safe from several threads at once). Applies the migrations (after the test shim) when
// the database has none of the tables yet. `now` goes to the database with each call, so the
// server's clock rules there too.
base::Result<std::unique_ptr<Records>> PostgresRecords(const std::string& conninfo,
                                                       int connections = 4);

}  // namespace orvane::devserver
