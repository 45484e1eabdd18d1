// The procedures and the dashboard's routes answered by the hosted project's own functions in
// a PostgreSQL database. Every value goes as a typed parameter; no text is pasted into SQL.
#include <libpq-fe.h>

#include <algorithm>
#include <array>
#include <condition_variable>
#include <mutex>
#include <utility>
#include <vector>

#include "pg_sql.h"
#include "records.h"

namespace orvane::devserver {
namespace {

using base::Error;
using base::Result;

// Type ids of the parameters, fixed since PostgreSQL's first releases.
constexpr Oid kText = 25, kJson = 114, kBool = 16, kInt4 = 23;

// The dashboard's routes act as this one signed-in user, who owns every PC confirmed here.
constexpr const char* kDashboardClaims =
    R"({"sub":"0d5e7000-0000-4000-8000-000000000001","role":"authenticated"})";

// One statement parameter in PostgreSQL's text form, with the type the server is to read it as.
struct Param {
  Oid type;
  std::optional<std::string> value;  // absent: SQL null
};
Param text(std::string v) { return {kText, std::move(v)}; }
Param json(const Json& v) { return {kJson, Dump(v)}; }
// A null pointer becomes SQL null, by which the called function can tell an argument left out from
// one that was given.
Param optJson(const Json* v) {
  return {kJson, v ? std::optional<std::string>(Dump(*v)) : std::nullopt};
}
Param optText(const std::optional<std::string>& v) { return {kText, v}; }
Param boolean(bool v) { return {kBool, v ? "true" : "false"}; }

// Owns one libpq result and clears it on every way out of a scope. Copying is off because two
// owners would clear the same result twice. A null result is fine, since PQclear ignores it.
class Res {
 public:
  explicit Res(PGresult* r) : r_(r) {}
  ~Res() { PQclear(r_); }
  Res(const Res&) = delete;
  Res& operator=(const Res&) = delete;
  PGresult* get() const { return r_; }

 private:
  PGresult* r_;
};

// Whom a statement runs as. Owner keeps the connection's own role; run switches to another role
// for the other three, and Dashboard also sets the signed-in user's claims.
enum class As { Owner, Agent, Dashboard, Service };

// One database connection; used by one call at a time.
class Session {
 public:
  explicit Session(PGconn* c) : c_(c) {}
  ~Session() { PQfinish(c_); }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // Brings the schema up to what the calls below need. It runs on the first session only, before
  // the pool exists, so nothing else uses that connection meanwhile.
  Error Prepare() {
    auto present = query(
        As::Owner, 0,
        "select pg_catalog.to_json(pg_catalog.to_regclass('public.machines') is not null)", {});
    if (!present.ok()) return present.error();
    std::vector<const char*> scripts;
    // to_regclass gives null for a table that does not exist, so false here means an empty
    // database. The shim goes before the migrations, in the order of the array.
    if (*present == Json(false)) {
      scripts.push_back(pgsql::kShim);
      for (const char* m : pgsql::kMigrations) scripts.push_back(m);
    }
    // Applied on every start, also when the tables are already there, so this script has to bear
    // being run again on its own result.
    scripts.push_back(pgsql::kDevserver);
    // All scripts share one transaction. If one fails halfway, the rollback removes
    // public.machines as well, and the next start begins again from the shim instead of taking a
    // partial schema for a complete one.
    if (Error e = exec("begin")) return e;
    for (const char* sql : scripts) {
      if (Error e = exec(sql)) {
        (void)exec("rollback");
        return Error::Wrap("applying the migrations", e);
      }
    }
    return exec("commit");
  }

  // Runs one statement in its own transaction, as the role the caller would have, with the
  // server's clock; the answer is the first column of the first row, parsed as JSON (SQL null
  // reads as null).
  Result<Json> query(As as, int64_t now, const char* sql, const std::vector<Param>& params) {
    // Reconnects when libpq already knows that the connection is gone. If the reset fails too, the
    // begin below fails and its error goes to the caller.
    if (PQstatus(c_) != CONNECTION_OK) PQreset(c_);
    if (Error e = exec("begin")) return e;
    Result<Json> out = run(as, now, sql, params);
    // The rollback ends the failed transaction; without it the session would go back to the pool
    // refusing each later statement. The error kept in out is the statement's own, not the
    // rollback's.
    if (!out.ok()) {
      (void)exec("rollback");
      return out;
    }
    // The answer counts only once the commit went through; if it fails, the caller gets the error
    // and not a result that was never stored.
    if (Error e = exec("commit")) return e;
    return out;
  }

 private:
  // With no result at all, the reason is in the connection. The text is copied into the Error
  // because libpq's memory goes when the result is cleared.
  Error failure(PGresult* r, const char* what) {
    const char* m = r ? PQresultErrorMessage(r) : PQerrorMessage(c_);
    std::string msg = m && *m ? m : "no answer from the database";
    while (!msg.empty() && (msg.back() == '\n' || msg.back() == ' ')) msg.pop_back();
    return Error(std::string(what) + ": " + msg);
  }

  // PQexec takes several statements in one string, which the migration scripts need, but no
  // parameters. Both success states are accepted, because a script may end in a select. A null
  // result reads as a fatal error.
  Error exec(const char* sql) {
    Res r(PQexec(c_, sql));
    auto st = PQresultStatus(r.get());
    if (st != PGRES_COMMAND_OK && st != PGRES_TUPLES_OK) return failure(r.get(), "postgres");
    return Error();
  }

  // Works inside the transaction that query opened: first the clock, then the claims and the role,
  // then the statement itself. These settings are all local to the transaction, so the next caller
  // of this session does not inherit them.
  Result<Json> run(As as, int64_t now, const char* sql, const std::vector<Param>& params) {
    // A time of 0 means the caller has none to pass, as in Samples, Remove and the settings calls;
    // the setting is then left alone.
    if (now != 0) {
      const std::string ms = std::to_string(now);
      const char* v[] = {ms.c_str()};
      const Oid t[] = {kText};
      Res r(PQexecParams(c_, "select pg_catalog.set_config('orvane.now_ms', $1, true)", 1, t, v,
                         nullptr, nullptr, 0));
      if (PQresultStatus(r.get()) != PGRES_TUPLES_OK) return failure(r.get(), "setting the clock");
    }
    if (as == As::Agent) {
      if (Error e = exec("set local role anon")) return e;
    } else if (as == As::Service) {
      if (Error e = exec("set local role service_role")) return e;
    } else if (as == As::Dashboard) {
      const char* v[] = {kDashboardClaims};
      const Oid t[] = {kText};
      Res r(PQexecParams(c_, "select pg_catalog.set_config('request.jwt.claims', $1, true)", 1, t,
                         v, nullptr, nullptr, 0));
      if (PQresultStatus(r.get()) != PGRES_TUPLES_OK) return failure(r.get(), "signing in");
      if (Error e = exec("set local role authenticated")) return e;
    }
    std::vector<Oid> types;
    std::vector<const char*> values;
    for (const Param& p : params) {
      types.push_back(p.type);
      // Only pointers are gathered here, so params must stay unchanged until PQexecParams returns.
      // A null pointer stands for SQL null.
      values.push_back(p.value ? p.value->c_str() : nullptr);
    }
    // The null lengths and formats mean that parameters go as zero-terminated text; the final 0
    // asks for a text answer as well.
    Res r(PQexecParams(c_, sql, static_cast<int>(params.size()), types.data(), values.data(),
                       nullptr, nullptr, 0));
    // Only a result set counts as success, so each statement passed in has to be a select, even
    // where its answer is not used.
    if (PQresultStatus(r.get()) != PGRES_TUPLES_OK) return failure(r.get(), "postgres");
    if (PQntuples(r.get()) < 1 || PQnfields(r.get()) < 1 || PQgetisnull(r.get(), 0, 0))
      return Json();
    const char* v = PQgetvalue(r.get(), 0, 0);
    Json j = Parse(std::string_view(v, static_cast<size_t>(PQgetlength(r.get(), 0, 0))));
    if (j.is_discarded()) return Error("postgres: the answer is not JSON");
    return j;
  }

  PGconn* c_;
};

// The records through a few sessions: each call takes a free one for itself, or waits for one.
class Postgres final : public Records {
 public:
  // free_ holds plain pointers into what sessions_ owns. sessions_ does not change after this, so
  // they hold for the life of the object.
  explicit Postgres(std::vector<std::unique_ptr<Session>> sessions)
      : sessions_(std::move(sessions)) {
    for (auto& s : sessions_) free_.push_back(s.get());
  }

  Result<Json> PairStart(int64_t now, const std::string& device, const std::string& name,
                         const Json& specs, const std::string& version) override {
    // The arguments are passed by name, so the names in these statements are tied to the SQL
    // functions: renaming a parameter in a migration breaks the call here, while a new order there
    // does not.
    return query(As::Agent, now,
                 "select public.machine_pair_start(p_device_code := $1, p_name := $2, "
                 "p_specs := $3, p_agent_version := $4)",
                 {text(device), text(name), json(specs), text(version)});
  }
  Result<Json> PairPoll(int64_t now, const std::string& device) override {
    return query(As::Agent, now, "select public.machine_pair_poll(p_device_code := $1)",
                 {text(device)});
  }
  Result<Json> Report(int64_t now, const std::string& token, const Json& sample, const Json* specs,
                      const std::optional<std::string>& version) override {
    return query(As::Agent, now,
                 "select public.machine_report(p_token := $1, p_sample := $2, p_specs := $3, "
                 "p_agent_version := $4)",
                 {text(token), json(sample), optJson(specs), optText(version)});
  }
  Result<Json> ReposReport(int64_t now, const std::string& token, const Json& repos) override {
    return query(As::Agent, now, "select public.machine_repos_report(p_token := $1, p_repos := $2)",
                 {text(token), json(repos)});
  }
  Result<Json> SessionsReport(int64_t now, const std::string& token,
                              const Json& sessions) override {
    return query(As::Agent, now,
                 "select public.machine_game_sessions_report(p_token := $1, p_sessions := $2)",
                 {text(token), json(sessions)});
  }
  Result<Json> CommandsTake(int64_t now, const std::string& token) override {
    return query(As::Agent, now, "select public.machine_commands_take(p_token := $1)",
                 {text(token)});
  }
  Result<Json> CommandsFinish(int64_t now, const std::string& token, const std::string& id, bool ok,
                              const Json& result) override {
    return query(As::Agent, now,
                 "select public.machine_commands_finish(p_token := $1, p_id := $2, p_ok := $3, "
                 "p_result := $4)",
                 {text(token), text(id), boolean(ok), json(result)});
  }

  Result<Json> ReleaseLatest(int64_t now, const std::string& token, const std::string& platform,
                             const std::string& version) override {
    return query(As::Agent, now,
                 "select public.machine_release_latest(p_token := $1, p_platform := $2, "
                 "p_version := $3)",
                 {text(token), text(platform), text(version)});
  }
  Error PublishRelease(int64_t now, const Json& record) override {
    auto a =
        query(As::Service, now, "select public.release_publish(p_release := $1)", {json(record)});
    return a.ok() ? Error() : a.error();
  }

  Result<Confirmation> Confirm(int64_t now, const std::string& code,
                               const std::string& name) override {
    auto a = query(As::Dashboard, now,
                   "select public.dashboard_confirm(p_user_code := $1, p_name := $2)",
                   {text(code), text(name)});
    if (!a.ok()) return a.error();
    const std::string status = a->value("status", "");
    Confirmation c;
    if (status == "ok") {
      c.outcome = ConfirmOutcome::Linked;
      c.machineId = a->value("machine_id", "");
    } else if (status == "too_many_attempts") {
      c.outcome = ConfirmOutcome::TooManyAttempts;
    }
    // A status other than the two above is not an error: the confirmation goes back with the
    // outcome it was created with and no machine id.
    return c;
  }
  Result<Json> Machines(int64_t now) override {
    return query(As::Owner, now, "select orvane_devserver.machines()", {});
  }
  Result<std::optional<Json>> Samples(const std::string& id) override {
    return optional(query(As::Dashboard, 0,
                          "select public.dashboard_machine_samples(p_machine_id := $1)",
                          {text(id)}));
  }
  Result<std::optional<std::string>> AddCommand(int64_t now, const std::string& machineId,
                                                const std::string& kind,
                                                const Json& args) override {
    auto a =
        optional(query(As::Dashboard, now,
                       "select public.dashboard_queue_command(p_machine_id := $1, p_kind := $2, "
                       "p_args := $3)",
                       {text(machineId), text(kind), json(args)}));
    if (!a.ok()) return a.error();
    // SQL null from the function is passed on as an empty optional, apart from a database error,
    // so the caller can tell a command that was not queued from a failure.
    if (!*a) return std::optional<std::string>();
    return std::optional<std::string>((*a)->value("id", ""));
  }
  Result<std::optional<Json>> CommandState(int64_t now, const std::string& id) override {
    return optional(
        query(As::Dashboard, now, "select public.dashboard_command(p_id := $1)", {text(id)}));
  }
  Result<bool> Remove(const std::string& machineId) override {
    auto a = optional(query(As::Dashboard, 0,
                            "select public.dashboard_remove_machine(p_machine_id := $1)",
                            {text(machineId)}));
    if (!a.ok()) return a.error();
    return a->has_value();
  }
  Result<std::optional<int64_t>> Setting(const std::string& name) override {
    // to_json is needed because run parses the answer as JSON. A setting that is not there reads
    // as null, fails the integer test below and comes back absent.
    auto a = query(As::Owner, 0, "select pg_catalog.to_json(orvane_devserver.setting($1))",
                   {text(name)});
    if (!a.ok()) return a.error();
    if (!a->is_number_integer()) return std::optional<int64_t>();
    return std::optional<int64_t>(a->get<int64_t>());
  }
  Error SetSetting(const std::string& name, int64_t value) override {
    // Selecting a null from the function runs it for its effect and still yields a row that run
    // accepts, whatever the function itself returns.
    auto a = query(As::Owner, 0, "select null::json from orvane_devserver.set_setting($1, $2)",
                   {text(name), {kInt4, std::to_string(value)}});
    return a.ok() ? Error() : a.error();
  }

 private:
  // Separates three outcomes: an error stays an error, SQL null becomes an empty optional, and
  // anything else is the value.
  static Result<std::optional<Json>> optional(Result<Json> r) {
    if (!r.ok()) return r.error();
    if (r->is_null()) return std::optional<Json>();
    return std::optional<Json>(std::move(*r));
  }

  // Runs one call on a session of its own.
  Result<Json> query(As as, int64_t now, const char* sql, const std::vector<Param>& params) {
    Session* s = nullptr;
    {
      std::unique_lock<std::mutex> hold(lock_);
      // The condition is tested again after each wakeup, so a wakeup without cause, or a session
      // taken by another thread first, only means waiting on.
      freed_.wait(hold, [this] { return !free_.empty(); });
      s = free_.back();
      free_.pop_back();
    }
    // Runs with the lock released. Holding it here would make the calls wait for one another and
    // leave the other sessions without use.
    Result<Json> out = s->query(as, now, sql, params);
    {
      std::lock_guard<std::mutex> hold(lock_);
      // Goes back whether the call succeeded or failed, since Session::query closes its
      // transaction either way.
      free_.push_back(s);
    }
    freed_.notify_one();
    return out;
  }

  std::vector<std::unique_ptr<Session>> sessions_;
  std::mutex lock_;
  std::condition_variable freed_;
  std::vector<Session*> free_;
};

}  // namespace

// Opens the sessions one after another, at least one even when connections is 0 or negative; a
// pool without sessions would leave the first call waiting forever. Any failure closes what was
// opened so far and returns the error.
Result<std::unique_ptr<Records>> PostgresRecords(const std::string& conninfo, int connections) {
  std::vector<std::unique_ptr<Session>> sessions;
  for (int i = 0; i < std::max(1, connections); ++i) {
    PGconn* c = PQconnectdb(conninfo.c_str());
    if (!c || PQstatus(c) != CONNECTION_OK) {
      Error e("connecting to PostgreSQL: " + std::string(c ? PQerrorMessage(c) : "out of memory"));
      // A connection that failed to open still has to be finished, and PQfinish accepts null. The
      // message is copied first, as it lives in the connection.
      PQfinish(c);
      return e;
    }
    // The migrations' notices ("already exists, skipping") are no news.
    PQsetNoticeProcessor(
        c, [](void*, const char*) {}, nullptr);
    sessions.push_back(std::make_unique<Session>(c));
    // The schema is in place before the other sessions are of use.
    if (i == 0) {
      if (Error e = sessions[0]->Prepare()) return e;
    }
  }
  return std::unique_ptr<Records>(std::make_unique<Postgres>(std::move(sessions)));
}

}  // namespace orvane::devserver
