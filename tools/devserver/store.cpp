/*
 * Keeps machines, their samples, sessions and commands, plus releases, settings and wrong codes,
 * in one SQLite database. Store::Open sets up the connection and the tables; after that each
 * method builds a short-lived Stmt on the shared connection, binds values in placeholder order,
 * steps it and copies rows into plain structs. Failures travel as values: an Error that tests
 * false means success, and an empty optional inside a Result means that no row matched. A command
 * moves from queued to taken to finished, or straight from queued to finished when it goes stale.
 * Writes that need several statements to agree run inside one transaction, and SQLite does not
 * nest BEGIN, so such methods must not be called from within one another.
 */
#include "store.h"

#include <sqlite3.h>

#include <string_view>

namespace orvane::devserver {
namespace {

using base::Error;
using base::Result;

// Must run before another call on the same connection, because sqlite3_errmsg describes the latest
// one.
Error dbError(sqlite3* db, std::string_view what) {
  return Error(std::string(what) + ": " + sqlite3_errmsg(db));
}

// One prepared statement; values are only ever bound, never spliced into the text.
class Stmt {
 public:
  // A failed prepare is kept in err_ and leaves st_ null. Bind and Row then do nothing, so callers
  // can chain binds and look at the error once, after Row or Run.
  Stmt(sqlite3* db, const char* sql) : db_(db) {
    if (sqlite3_prepare_v2(db, sql, -1, &st_, nullptr) != SQLITE_OK) {
      err_ = dbError(db, "preparing a statement");
      st_ = nullptr;
    }
  }
  // Finalizing null does nothing, so a statement that failed to prepare needs no special case.
  ~Stmt() { sqlite3_finalize(st_); }
  Stmt(const Stmt&) = delete;
  Stmt& operator=(const Stmt&) = delete;

  // SQLITE_TRANSIENT makes SQLite copy the bytes at once, so the argument may be a temporary, such
  // as the string that EndStaleCommands gets from its callback. n_ counts up from 1, the index of
  // the first placeholder, so the order of Bind calls must follow the order of the question marks.
  Stmt& Bind(std::string_view v) {
    if (st_) sqlite3_bind_text(st_, ++n_, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
    return *this;
  }
  // Without this overload a std::string would convert equally well to string_view and to
  // optional<string>, and the call would be ambiguous.
  Stmt& Bind(const std::string& v) { return Bind(std::string_view(v)); }
  Stmt& Bind(int64_t v) {
    if (st_) sqlite3_bind_int64(st_, ++n_, v);
    return *this;
  }
  // An empty optional still uses up a placeholder, as NULL; skipping it would shift the later
  // values by one.
  Stmt& Bind(const std::optional<std::string>& v) {
    if (v) return Bind(std::string_view(*v));
    if (st_) sqlite3_bind_null(st_, ++n_);
    return *this;
  }
  Stmt& Bind(const std::optional<int64_t>& v) {
    if (v) return Bind(*v);
    if (st_) sqlite3_bind_null(st_, ++n_);
    return *this;
  }

  // true when a row is there; errors land in Err().
  bool Row() {
    // False means either the end of the rows or an error, so a loop over Row has to be followed by
    // a look at Err.
    if (!st_) return false;
    int rc = sqlite3_step(st_);
    if (rc == SQLITE_ROW) return true;
    if (rc != SQLITE_DONE) err_ = dbError(db_, "running a statement");
    return false;
  }
  // Steps to the end and drops any rows. For a write, one step normally does the work and the loop
  // body never runs.
  Error Run() {
    while (Row()) {
    }
    return err_;
  }
  const Error& Err() const { return err_; }

  // NULL reads as an empty string here; use OptText where the two must differ. The length is asked
  // for after the text, since fetching the text may convert the value, and it keeps bytes after an
  // embedded NUL.
  std::string Text(int col) const {
    auto p = reinterpret_cast<const char*>(sqlite3_column_text(st_, col));
    return p ? std::string(p, static_cast<size_t>(sqlite3_column_bytes(st_, col))) : std::string();
  }
  std::optional<std::string> OptText(int col) const {
    if (sqlite3_column_type(st_, col) == SQLITE_NULL) return std::nullopt;
    return Text(col);
  }
  int64_t Int(int col) const { return sqlite3_column_int64(st_, col); }
  std::optional<int64_t> OptInt(int col) const {
    if (sqlite3_column_type(st_, col) == SQLITE_NULL) return std::nullopt;
    return Int(col);
  }

 private:
  sqlite3* db_;
  sqlite3_stmt* st_ = nullptr;
  int n_ = 0;
  Error err_;
};

// Runs on each open, so every statement has to tolerate existing tables. IF NOT EXISTS does not
// add columns to an older table: a new column also needs a step like the one for taken_at in Open.
// user_code is UNIQUE but may be NULL in many rows, which lets all linked machines go without a
// code. The cascades on machine_id are what empty the child tables when a machine is deleted. seq
// gives commands an order that does not depend on the clock.
constexpr const char* kSchema = R"sql(
CREATE TABLE IF NOT EXISTS settings(
  name TEXT PRIMARY KEY,
  value INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS machines(
  machine_id TEXT PRIMARY KEY,
  token_hash TEXT NOT NULL UNIQUE,
  proposed_name TEXT NOT NULL DEFAULT '',
  name TEXT NOT NULL DEFAULT '',
  linked INTEGER NOT NULL DEFAULT 0,
  user_code TEXT UNIQUE,
  code_expires_at INTEGER NOT NULL DEFAULT 0,
  agent_version TEXT NOT NULL DEFAULT '',
  created_at INTEGER NOT NULL,
  last_report_at INTEGER,
  sample TEXT,
  specs TEXT,
  repos TEXT);
CREATE TABLE IF NOT EXISTS samples(
  machine_id TEXT NOT NULL REFERENCES machines(machine_id) ON DELETE CASCADE,
  at INTEGER NOT NULL,
  sample TEXT NOT NULL);
CREATE INDEX IF NOT EXISTS samples_by_machine ON samples(machine_id, at);
CREATE TABLE IF NOT EXISTS sessions(
  machine_id TEXT NOT NULL REFERENCES machines(machine_id) ON DELETE CASCADE,
  id TEXT NOT NULL,
  session TEXT NOT NULL,
  PRIMARY KEY(machine_id, id));
CREATE TABLE IF NOT EXISTS commands(
  seq INTEGER PRIMARY KEY AUTOINCREMENT,
  id TEXT NOT NULL UNIQUE,
  machine_id TEXT NOT NULL REFERENCES machines(machine_id) ON DELETE CASCADE,
  kind TEXT NOT NULL,
  args TEXT NOT NULL,
  state TEXT NOT NULL,
  ok INTEGER,
  result TEXT,
  created_at INTEGER NOT NULL,
  taken_at INTEGER);
CREATE INDEX IF NOT EXISTS commands_by_machine ON commands(machine_id, state, seq);
CREATE TABLE IF NOT EXISTS confirm_failures(at INTEGER NOT NULL);
)sql";

// readMachine reads these by position, so a column added, removed or moved here must change there
// too.
constexpr const char* kMachineColumns =
    "machine_id, token_hash, proposed_name, name, linked, user_code, code_expires_at, "
    "agent_version, created_at, last_report_at, sample, specs, repos";

// Expects a statement standing on a row whose columns are those of kMachineColumns. Columns that
// may be NULL go through the Opt readers, so a machine that never reported has no lastReportAt
// rather than 0.
Machine readMachine(const Stmt& s) {
  Machine m;
  m.id = s.Text(0);
  m.tokenHash = s.Text(1);
  m.proposedName = s.Text(2);
  m.name = s.Text(3);
  m.linked = s.Int(4) != 0;
  m.userCode = s.OptText(5);
  m.codeExpiresAt = s.Int(6);
  m.agentVersion = s.Text(7);
  m.createdAt = s.Int(8);
  m.lastReportAt = s.OptInt(9);
  m.sample = s.OptText(10);
  m.specs = s.OptText(11);
  m.repos = s.OptText(12);
  return m;
}

// `where` becomes part of the SQL text, so it must be a fixed condition with one placeholder; the
// value itself is bound. The conditions passed in test a primary key or a UNIQUE column, so at
// most one row can match and one step is enough.
Result<std::optional<Machine>> oneMachine(sqlite3* db, const std::string& where,
                                          const std::string& value) {
  std::string sql = std::string("SELECT ") + kMachineColumns + " FROM machines WHERE " + where;
  Stmt s(db, sql.c_str());
  s.Bind(value);
  if (s.Row()) return std::optional<Machine>(readMachine(s));
  if (s.Err()) return s.Err();
  return std::optional<Machine>();
}

// Positions follow kCommandColumns. `ok` stays empty until the command is finished, which keeps
// "no outcome yet" apart from "failed".
Command readCommand(const Stmt& s) {
  Command c;
  c.id = s.Text(0);
  c.machineId = s.Text(1);
  c.kind = s.Text(2);
  c.args = s.Text(3);
  c.state = s.Text(4);
  if (auto ok = s.OptInt(5)) c.ok = *ok != 0;
  c.result = s.OptText(6);
  c.createdAt = s.Int(7);
  c.takenAt = s.OptInt(8);
  return c;
}

}  // namespace

// Creates the file if it is missing and brings its tables up to date before handing out the Store.
Result<std::unique_ptr<Store>> Store::Open(const std::string& path) {
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) !=
      SQLITE_OK) {
    // SQLite usually hands back a handle even when opening fails, for its message, and that handle
    // still has to be closed. It is null only when there was no memory for it.
    Error e = Error("opening " + path + ": " + (db ? sqlite3_errmsg(db) : "out of memory"));
    sqlite3_close(db);
    return e;
  }
  // From here the Store owns the connection, so the early returns below close it.
  std::unique_ptr<Store> store(new Store(db));
  // A statement that meets another connection's lock retries for up to 2000 ms before it fails.
  // Set first, because the steps below may need locks themselves.
  sqlite3_busy_timeout(db, 2000);
  constexpr const char* kReleases =
      "CREATE TABLE IF NOT EXISTS releases (platform TEXT PRIMARY KEY, record TEXT NOT NULL, "
      "published_at INTEGER NOT NULL)";
  for (const char* sql :
       {"PRAGMA foreign_keys = ON", "PRAGMA journal_mode = WAL", kSchema, kReleases}) {
    if (Error e = store->exec(sql)) return Error::Wrap("opening " + path, e);
  }
  // Files made before commands had a time of taking.
  bool hasTakenAt = false;
  {
    // A new file already has the column from kSchema, so only an older one gets the ALTER TABLE;
    // adding the column twice would be an error. The inner block finalizes this query before the
    // table is altered.
    Stmt s(db, "SELECT 1 FROM pragma_table_info('commands') WHERE name = 'taken_at'");
    hasTakenAt = s.Row();
    if (s.Err()) return Error::Wrap("opening " + path, s.Err());
  }
  if (!hasTakenAt) {
    if (Error e = store->exec("ALTER TABLE commands ADD COLUMN taken_at INTEGER"))
      return Error::Wrap("opening " + path, e);
  }
  return store;
}

// sqlite3_close refuses while statements are open. Each Stmt is local to the call that made it, so
// none outlives its method.
Store::~Store() { sqlite3_close(db_); }

// For fixed SQL without values, such as the schema and transaction control. Rows, like the one
// journal_mode returns, are ignored. The message is allocated by SQLite and must go back through
// sqlite3_free.
Error Store::exec(const char* sql) {
  char* msg = nullptr;
  if (sqlite3_exec(db_, sql, nullptr, nullptr, &msg) != SQLITE_OK) {
    Error e(msg ? msg : "sqlite error");
    sqlite3_free(msg);
    return e;
  }
  return Error();
}

Result<std::optional<Machine>> Store::MachineByToken(const std::string& tokenHash) {
  return oneMachine(db_, "token_hash = ?", tokenHash);
}

Result<std::optional<Machine>> Store::MachineById(const std::string& id) {
  return oneMachine(db_, "machine_id = ?", id);
}

Result<std::optional<Machine>> Store::MachineByUserCode(const std::string& code) {
  return oneMachine(db_, "user_code = ?", code);
}

Result<std::vector<Machine>> Store::Machines() {
  // rowid settles the order of machines created in the same millisecond.
  std::string sql =
      std::string("SELECT ") + kMachineColumns + " FROM machines ORDER BY created_at, rowid";
  Stmt s(db_, sql.c_str());
  std::vector<Machine> out;
  while (s.Row()) out.push_back(readMachine(s));
  if (s.Err()) return s.Err();
  return out;
}

Result<bool> Store::UserCodeTaken(const std::string& code) {
  Stmt s(db_, "SELECT 1 FROM machines WHERE user_code = ?");
  s.Bind(code);
  bool found = s.Row();
  if (s.Err()) return s.Err();
  return found;
}

// last_report_at, sample and repos are not written and start as NULL, whatever `m` holds. A
// duplicate id, token hash or user code breaks a constraint and comes back as an error.
Error Store::InsertMachine(const Machine& m) {
  Stmt s(
      db_,
      "INSERT INTO machines(machine_id, token_hash, proposed_name, name, linked, user_code, "
      "code_expires_at, agent_version, created_at, specs) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
  s.Bind(m.id)
      .Bind(m.tokenHash)
      .Bind(m.proposedName)
      .Bind(m.name)
      .Bind(int64_t{m.linked})
      .Bind(m.userCode)
      .Bind(m.codeExpiresAt)
      .Bind(m.agentVersion)
      .Bind(m.createdAt)
      .Bind(m.specs);
  return s.Run();
}

// The expiry moment itself counts as expired: with now = 5000, a code that expires at 5000 goes
// and one at 5001 stays. Linked machines are left out by linked = 0, which matters because Link
// sets their expiry to 0.
Error Store::RemoveExpiredPending(int64_t now, const std::string& keep) {
  Stmt s(db_, "DELETE FROM machines WHERE linked = 0 AND code_expires_at <= ? AND token_hash <> ?");
  s.Bind(now).Bind(keep);
  return s.Run();
}

Error Store::SetPending(const std::string& id, const std::string& userCode, int64_t expiresAt,
                        const std::string& proposedName, const std::string& specs,
                        const std::string& agentVersion) {
  // For a linked or unknown machine the WHERE clause matches nothing, and the call still reports
  // success. A code already held by another machine fails on the UNIQUE constraint.
  Stmt s(db_,
         "UPDATE machines SET user_code = ?, code_expires_at = ?, proposed_name = ?, specs = ?, "
         "agent_version = ? WHERE machine_id = ? AND linked = 0");
  s.Bind(userCode).Bind(expiresAt).Bind(proposedName).Bind(specs).Bind(agentVersion).Bind(id);
  return s.Run();
}

Error Store::UpdateDescription(const std::string& id, const std::string& specs,
                               const std::string& agentVersion) {
  Stmt s(db_, "UPDATE machines SET specs = ?, agent_version = ? WHERE machine_id = ?");
  s.Bind(specs).Bind(agentVersion).Bind(id);
  return s.Run();
}

// Setting user_code to NULL frees the code for reuse and stops MachineByUserCode from finding this
// machine.
Error Store::Link(const std::string& id, const std::string& name) {
  Stmt s(db_,
         "UPDATE machines SET linked = 1, name = ?, user_code = NULL, code_expires_at = 0 "
         "WHERE machine_id = ?");
  s.Bind(name).Bind(id);
  return s.Run();
}

Error Store::SaveReport(const std::string& id, int64_t at, const std::string& sample,
                        const std::optional<std::string>& specs,
                        const std::optional<std::string>& agentVersion, int historyLimit) {
  // The latest sample, the history row and the trimming succeed or fail together.
  if (Error e = exec("BEGIN")) return e;
  Error e;
  {
    // COALESCE keeps the stored specs or version when the report brings none, since an empty
    // optional is bound as NULL. An unknown id changes no row here, but the insert below then
    // fails on its foreign key and the whole report is rolled back.
    Stmt s(db_,
           "UPDATE machines SET last_report_at = ?, sample = ?, specs = COALESCE(?, specs), "
           "agent_version = COALESCE(?, agent_version) WHERE machine_id = ?");
    s.Bind(at).Bind(sample).Bind(specs).Bind(agentVersion).Bind(id);
    e = s.Run();
  }
  if (!e) {
    Stmt s(db_, "INSERT INTO samples(machine_id, at, sample) VALUES (?, ?, ?)");
    s.Bind(id).Bind(at).Bind(sample);
    e = s.Run();
  }
  if (!e) {
    // Keeps the newest rows by time, and by insertion where times are equal. With historyLimit 3
    // and samples at 10, 20, 30 and 40, the inner query picks 40, 30 and 20, and the row at 10 is
    // deleted. The id is bound twice, once for each query.
    Stmt s(db_,
           "DELETE FROM samples WHERE machine_id = ? AND rowid NOT IN "
           "(SELECT rowid FROM samples WHERE machine_id = ? ORDER BY at DESC, rowid DESC LIMIT ?)");
    s.Bind(id).Bind(id).Bind(int64_t{historyLimit});
    e = s.Run();
  }
  if (e) {
    (void)exec("ROLLBACK");
    return e;
  }
  return exec("COMMIT");
}

Result<std::vector<StoredSample>> Store::Samples(const std::string& id) {
  Stmt s(db_, "SELECT at, sample FROM samples WHERE machine_id = ? ORDER BY at, rowid");
  s.Bind(id);
  std::vector<StoredSample> out;
  while (s.Row()) out.push_back({s.Int(0), s.Text(1)});
  if (s.Err()) return s.Err();
  return out;
}

Error Store::SaveRepos(const std::string& id, const std::string& repos) {
  Stmt s(db_, "UPDATE machines SET repos = ? WHERE machine_id = ?");
  s.Bind(repos).Bind(id);
  return s.Run();
}

Error Store::UpsertSessions(const std::string& id,
                            const std::vector<std::pair<std::string, std::string>>& sessions) {
  // One failing session undoes the whole batch. An empty list just commits nothing.
  if (Error e = exec("BEGIN")) return e;
  for (const auto& [sid, text] : sessions) {
    // Updating in place keeps the row's rowid, and Sessions sorts by it; replacing the row would
    // move an updated session to the end.
    Stmt s(db_,
           "INSERT INTO sessions(machine_id, id, session) VALUES (?, ?, ?) "
           "ON CONFLICT(machine_id, id) DO UPDATE SET session = excluded.session");
    s.Bind(id).Bind(sid).Bind(text);
    if (Error e = s.Run()) {
      (void)exec("ROLLBACK");
      return e;
    }
  }
  return exec("COMMIT");
}

Result<std::vector<std::string>> Store::Sessions(const std::string& id) {
  Stmt s(db_, "SELECT session FROM sessions WHERE machine_id = ? ORDER BY rowid");
  s.Bind(id);
  std::vector<std::string> out;
  while (s.Row()) out.push_back(s.Text(0));
  if (s.Err()) return s.Err();
  return out;
}

Result<bool> Store::RemoveMachine(const std::string& id) {
  Stmt s(db_, "DELETE FROM machines WHERE machine_id = ?");
  s.Bind(id);
  if (Error e = s.Run()) return e;
  // sqlite3_changes counts the machines row but not the rows removed by cascades, so this is true
  // exactly when the machine existed.
  return sqlite3_changes(db_) > 0;
}

// The row starts as queued with `at` as its creation time; the state and createdAt in `c` are not
// read. The machine has to exist, or the foreign key refuses the row.
Error Store::InsertCommand(const Command& c, int64_t at) {
  Stmt s(db_,
         "INSERT INTO commands(id, machine_id, kind, args, state, created_at) "
         "VALUES (?, ?, ?, ?, 'queued', ?)");
  s.Bind(c.id).Bind(c.machineId).Bind(c.kind).Bind(c.args).Bind(at);
  return s.Run();
}

constexpr const char* kCommandColumns =
    "id, machine_id, kind, args, state, ok, result, created_at, taken_at";

Result<std::optional<Command>> Store::CommandById(const std::string& id) {
  Stmt s(db_, (std::string("SELECT ") + kCommandColumns + " FROM commands WHERE id = ?").c_str());
  s.Bind(id);
  if (s.Row()) return std::optional<Command>(readCommand(s));
  if (s.Err()) return s.Err();
  return std::optional<Command>();
}

// `fits` runs inside the open transaction, so it must not call Store methods that begin their own.
Result<std::vector<Command>> Store::TakeCommands(const std::string& machineId, int64_t now,
                                                 const std::function<bool(const Command&)>& fits) {
  // IMMEDIATE takes the write lock before reading, so no other connection can take the same
  // commands between the SELECT and the UPDATE.
  if (Error e = exec("BEGIN IMMEDIATE")) return e;
  std::vector<Command> out;
  Error e;
  {
    Stmt s(db_, (std::string("SELECT ") + kCommandColumns +
                 " FROM commands WHERE machine_id = ? AND state = 'queued' ORDER BY seq")
                    .c_str());
    s.Bind(machineId);
    while (s.Row()) {
      Command c = readCommand(s);
      // Stops at the first refusal instead of skipping it, which keeps the order. With A, B and C
      // queued and B refused, only A is taken, and C waits behind B even if it would fit.
      if (!fits(c)) break;
      out.push_back(std::move(c));
    }
    e = s.Err();
  }
  // The SELECT was finalized with the block above, so these updates do not change rows under a
  // running query.
  for (size_t i = 0; !e && i < out.size(); ++i) {
    Stmt s(db_, "UPDATE commands SET state = 'taken', taken_at = ? WHERE id = ?");
    s.Bind(now).Bind(out[i].id);
    e = s.Run();
  }
  if (e) {
    (void)exec("ROLLBACK");
    return e;
  }
  if (Error c = exec("COMMIT")) return c;
  // The copies were read before the update, so they are brought in line with the rows, and only
  // once the commit has succeeded.
  for (auto& c : out) {
    c.state = "taken";
    c.takenAt = now;
  }
  return out;
}

Error Store::EndStaleCommands(const std::string& machineId, int64_t before,
                              const std::function<std::string(const std::string&)>& stale) {
  // Queued commands age from their creation, taken ones from the time they were taken. With before
  // = 5000, a command queued at 1000 but taken at 6000 is left alone. `stale` is called once per
  // state, even if no command matches.
  for (const char* state : {"queued", "taken"}) {
    const char* sql = state[0] == 'q'
                          ? "UPDATE commands SET state = 'finished', ok = 0, result = ? "
                            "WHERE machine_id = ? AND state = 'queued' AND created_at <= ?"
                          : "UPDATE commands SET state = 'finished', ok = 0, result = ? "
                            "WHERE machine_id = ? AND state = 'taken' AND taken_at <= ?";
    Stmt s(db_, sql);
    s.Bind(stale(state)).Bind(machineId).Bind(before);
    if (Error e = s.Run()) return e;
  }
  return Error();
}

// Reading also deletes: failures at 100, 200 and 300 with since = 200 leave one row and return 1.
// A later call with an earlier `since` cannot bring the others back.
Result<int64_t> Store::RecentConfirmFailures(int64_t since) {
  {
    Stmt s(db_, "DELETE FROM confirm_failures WHERE at <= ?");
    s.Bind(since);
    if (Error e = s.Run()) return e;
  }
  Stmt s(db_, "SELECT count(*) FROM confirm_failures");
  if (s.Row()) return s.Int(0);
  return s.Err() ? s.Err() : Error("counting wrong codes gave no answer");
}

Error Store::AddConfirmFailure(int64_t at) {
  Stmt s(db_, "INSERT INTO confirm_failures(at) VALUES (?)");
  s.Bind(at);
  return s.Run();
}

// An id that matches no command changes nothing and is not reported as an error.
Error Store::FinishCommand(const std::string& id, bool ok, const std::string& result) {
  Stmt s(db_, "UPDATE commands SET state = 'finished', ok = ?, result = ? WHERE id = ?");
  s.Bind(int64_t{ok}).Bind(result).Bind(id);
  return s.Run();
}

Result<std::optional<std::string>> Store::Release(const std::string& platform) {
  Stmt s(db_, "SELECT record FROM releases WHERE platform = ?");
  s.Bind(platform);
  if (s.Row()) return std::optional<std::string>(s.Text(0));
  if (s.Err()) return s.Err();
  return std::optional<std::string>();
}

// Holds one row per platform; publishing again overwrites the record and its time.
Error Store::SetRelease(const std::string& platform, const std::string& record, int64_t at) {
  Stmt s(db_,
         "INSERT INTO releases(platform, record, published_at) VALUES (?, ?, ?) "
         "ON CONFLICT(platform) DO UPDATE SET record = excluded.record, "
         "published_at = excluded.published_at");
  s.Bind(platform).Bind(record).Bind(at);
  return s.Run();
}

// An empty optional means the setting was never stored, which differs from a stored 0.
Result<std::optional<int64_t>> Store::Setting(const std::string& name) {
  Stmt s(db_, "SELECT value FROM settings WHERE name = ?");
  s.Bind(name);
  if (s.Row()) return std::optional<int64_t>(s.Int(0));
  if (s.Err()) return s.Err();
  return std::optional<int64_t>();
}

Error Store::SetSetting(const std::string& name, int64_t value) {
  Stmt s(db_,
         "INSERT INTO settings(name, value) VALUES (?, ?) "
         "ON CONFLICT(name) DO UPDATE SET value = excluded.value");
  s.Bind(name).Bind(value);
  return s.Run();
}

}  // namespace orvane::devserver
