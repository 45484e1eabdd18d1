// The hosted project's migration on a real PostgreSQL, called as its API roles would be: what
// `anon` and signed-in users may reach, and the procedures' own checks of what they are given.
// Runs when ORVANE_TEST_POSTGRES names a cluster (scripts/test starts one).
#include <gtest/gtest.h>

#include <libpq-fe.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "fixture.h"

namespace orvane::devserver::test {
namespace {

// Two accounts, so that a test can check what one user may do to the other's machines. SetUp
// inserts both into auth.users.
constexpr const char* kUserA = "aaaaaaaa-0000-4000-8000-000000000001";
constexpr const char* kUserB = "bbbbbbbb-0000-4000-8000-000000000002";

// What one statement came to. A refusal is an ordinary value here, since most tests check for a
// certain SQLSTATE.
struct Outcome {
  std::string state;  // SQLSTATE; "00000" on success
  std::string message;
  std::optional<std::string> value;  // first column of the first row
  int rows = 0;
};

// A direct connection, each call in its own transaction under the role it names.
class Sql {
 public:
  explicit Sql(const std::string& conninfo) : c_(PQconnectdb(conninfo.c_str())) {
    PQsetNoticeProcessor(
        c_, [](void*, const char*) {}, nullptr);
  }
  ~Sql() { PQfinish(c_); }
  bool ok() const { return PQstatus(c_) == CONNECTION_OK; }

  // `role` empty: the cluster's owner. `user`: the signed-in user's id for authenticated.
  Outcome Run(const std::string& role, const std::string& user, const std::string& sql,
              const std::vector<std::optional<std::string>>& params = {}) {
    // The claims and the role below are set for this transaction only, so that a call as one user
    // leaves nothing behind for the next call on the same connection.
    exec("begin");
    if (!user.empty()) {
      const std::string claims = R"({"sub":")" + user + R"(","role":"authenticated"})";
      const char* v[] = {claims.c_str()};
      PQclear(PQexecParams(c_, "select set_config('request.jwt.claims', $1, true)", 1, nullptr, v,
                           nullptr, nullptr, 0));
    }
    // A role name cannot be a parameter, so it is joined into the text; the callers pass fixed
    // names. The claims are set before it, while the connection still has its own role.
    if (!role.empty()) exec(("set local role " + role).c_str());
    std::vector<const char*> v;
    for (const auto& p : params) v.push_back(p ? p->c_str() : nullptr);
    // No parameter types are given, so the server infers them from the statement. That is why some
    // statements cast, as in $1::uuid.
    PGresult* r = PQexecParams(c_, sql.c_str(), static_cast<int>(v.size()), nullptr, v.data(),
                               nullptr, nullptr, 0);
    Outcome o;
    auto st = PQresultStatus(r);
    if (st == PGRES_TUPLES_OK || st == PGRES_COMMAND_OK) {
      o.state = "00000";
      o.rows = PQntuples(r);
      // An empty value can mean no row or SQL null; rows tells the two apart.
      if (o.rows > 0 && PQnfields(r) > 0 && !PQgetisnull(r, 0, 0)) o.value = PQgetvalue(r, 0, 0);
    } else {
      // Both fields are null when the error did not come from the server, for instance on a lost
      // connection. "?" then matches no state a test expects.
      const char* s = PQresultErrorField(r, PG_DIAG_SQLSTATE);
      const char* m = PQresultErrorField(r, PG_DIAG_MESSAGE_PRIMARY);
      o.state = s ? s : "?";
      o.message = m ? m : "";
    }
    PQclear(r);
    exec(o.state == "00000" ? "commit" : "rollback");
    return o;
  }
  // For calls that must succeed. A failure is recorded but does not stop the test; the caller then
  // gets a null Json, the same as for an SQL null.
  Json RunJson(const std::string& role, const std::string& user, const std::string& sql,
               const std::vector<std::optional<std::string>>& params = {}) {
    Outcome o = Run(role, user, sql, params);
    EXPECT_EQ(o.state, "00000") << sql << ": " << o.message;
    return o.value ? Parse(*o.value) : Json();
  }
  // Counts as the connection's own role, so that the number does not depend on what an API role
  // may see. A failed query gives -1, which no real count can equal.
  int64_t Count(const std::string& table) {
    Outcome o = Run("", "", "select count(*) from " + table);
    return o.value ? std::stoll(*o.value) : -1;
  }

 private:
  void exec(const char* sql) { PQclear(PQexec(c_, sql)); }
  PGconn* c_;
};

// The order matters in one place: the test of bad input takes before[0] for the count of
// public.machines.
const char* const kTables[] = {"public.machines",        "public.machine_pairing_codes",
                               "public.machine_samples", "public.machine_projects",
                               "public.play_sessions",   "public.machine_commands",
                               "public.agent_settings"};

class Postgres : public ::testing::Test {
 protected:
  void SetUp() override {
    if (PgDatabase::Cluster().empty()) GTEST_SKIP() << "ORVANE_TEST_POSTGRES names no cluster";
    db_ = std::make_unique<PgDatabase>();
    ASSERT_FALSE(db_->conninfo().empty()) << db_->error();
    // The stand-in applies the shim and the migration to the empty database.
    stand_ = std::make_unique<Stand>([this](Options& o) { o.postgres = db_->conninfo(); });
    if (HasFatalFailure()) return;
    sql_ = std::make_unique<Sql>(db_->conninfo());
    ASSERT_TRUE(sql_->ok());
    for (const char* u : {kUserA, kUserB}) {
      ASSERT_EQ(sql_->Run("", "", "insert into auth.users (id) values ($1::uuid)", {u}).state,
                "00000");
    }
  }

  // A machine linked by `user` through the dashboard function; its id.
  std::string linkAs(const std::string& user, const std::string& device) {
    // The whole way a machine takes: the agent starts pairing as anon, and the user confirms the
    // code from that answer. The device code then serves as the machine's token, which is why the
    // tests pass 'dev-a' as p_token.
    Json a = sql_->RunJson("anon", "",
                           "select public.machine_pair_start(p_device_code := $1, p_name := 'N', "
                           "p_specs := '{}', p_agent_version := 'v')",
                           {device});
    Json c = sql_->RunJson("authenticated", user, "select public.dashboard_confirm($1, 'Mine')",
                           {a.value("user_code", "")});
    EXPECT_EQ(c.value("status", ""), "ok") << Dump(c);
    return c.value("machine_id", "");
  }

  std::unique_ptr<PgDatabase> db_;
  std::unique_ptr<Stand> stand_;
  std::unique_ptr<Sql> sql_;
};

// Goes through the rights from both sides: first tables and functions called by the wrong role,
// then the catalog, which would also show a procedure or table nobody thought to call here.
TEST_F(Postgres, TheApiRolesReachOnlyTheirFunctions) {
  const std::string id = linkAs(kUserA, "dev-a");
  // Leaves a machine and a sample in the database, so the refusals below are not tried on empty
  // tables.
  sql_->RunJson("anon", "",
                "select public.machine_report(p_token := 'dev-a', p_sample := '{\"cpu\": 1}')");

  for (const char* t : kTables) {
    SCOPED_TRACE(t);
    // 42501 is PostgreSQL's code for insufficient privilege: the statement is refused outright,
    // not answered with no rows. For signed-in users only delete is tried, as they may read their
    // own rows in some of these tables.
    EXPECT_EQ(sql_->Run("anon", "", std::string("select * from ") + t).state, "42501");
    EXPECT_EQ(sql_->Run("anon", "", std::string("delete from ") + t).state, "42501");
    EXPECT_EQ(sql_->Run("authenticated", kUserA, std::string("delete from ") + t).state, "42501");
  }
  const char* const dashboard[] = {"select public.dashboard_machines()",
                                   "select public.dashboard_confirm('ABCDEFGH')",
                                   "select public.dashboard_remove_machine('x')",
                                   "select public.dashboard_command('x')",
                                   "select public.dashboard_queue_command('x', 'k')",
                                   "select public.dashboard_machine_samples('x')"};
  // The arguments need not name anything real: the right to execute is checked before the
  // function's body runs.
  for (const char* call : dashboard) {
    SCOPED_TRACE(call);
    EXPECT_EQ(sql_->Run("anon", "", call).state, "42501");
  }
  // The other direction: the agent's procedures are for anon alone, so even service_role is turned
  // away, and with a token that exists.
  for (const char* role : {"authenticated", "service_role"}) {
    SCOPED_TRACE(role);
    EXPECT_EQ(
        sql_->Run(role, kUserA, "select public.machine_commands_take(p_token := 'dev-a')").state,
        "42501");
  }
  EXPECT_EQ(sql_->Run("anon", "", "select orvane_private.token_hash('x')").state, "42501");

  // The eight run as their owner with an empty search path; every table keeps row security on
  // and no policy names anon.
  Json procs =
      sql_->RunJson("", "",
                    "select json_agg(json_build_object('name', proname, 'definer', prosecdef, "
                    "'config', proconfig)"
                    " order by proname) from pg_proc where pronamespace = 'public'::regnamespace"
                    " and proname like 'machine\\_%'");
  // The number is fixed on purpose: a new machine_ procedure fails here until it is counted, and
  // the loop below then checks it like the rest. The backslash in the pattern makes the underscore
  // literal instead of a wildcard.
  ASSERT_EQ(procs.size(), 8u) << Dump(procs);
  for (const Json& p : procs) {
    EXPECT_EQ(p["definer"], true) << Dump(p);
    // A function that runs with its owner's rights must not look names up along the caller's
    // search path, or the caller could put objects of their own in the way.
    EXPECT_EQ(p["config"], Json::array({"search_path=\"\""})) << Dump(p);
  }
  EXPECT_EQ(sql_->RunJson(
                "", "",
                "select to_json(count(*)) from pg_class where relnamespace = 'public'::regnamespace"
                " and relkind = 'r' and not relrowsecurity"),
            0);
  // A policy written without a role is stored with the role public, which includes anon, so both
  // names are looked for.
  EXPECT_EQ(sql_->RunJson("", "",
                          "select to_json(count(*)) from pg_policies where 'anon' = any(roles) or "
                          "'public' = any(roles)"),
            0);
  // Only the hash of the device code is kept.
  EXPECT_EQ(sql_->RunJson("", "",
                          "select to_json(count(*)) from public.machines where token_hash = "
                          "encode(sha256('dev-a'), 'hex')"),
            1);
  EXPECT_FALSE(id.empty());
}

// Releases go in through the publisher's key only and come out only through the agent's
// procedure, whose answer the agent checks against its signature anyway.
TEST_F(Postgres, ReleasesAreReachedOnlyThroughTheirFunctions) {
  // The agent's release procedure takes a token, so there has to be a linked machine before an
  // answer can be expected.
  linkAs(kUserA, "dev-a");
  const std::string record =
      R"({"platform": "windows-x64", "version": "1.2.0", "url": "https://h.example/a.exe",)"
      R"( "size": 4, "sha256": ")" +
      std::string(64, 'a') + R"(", "signature": "c2lnbmF0dXJl"})";
  const std::string publish = "select public.release_publish($1::json)";
  for (const char* role : {"anon", "authenticated"}) {
    SCOPED_TRACE(role);
    // A signed-in role gets claims and anon gets none, so each refusal is tried under the
    // conditions that role would really have.
    const std::string user = std::string(role) == "anon" ? "" : kUserA;
    EXPECT_EQ(sql_->Run(role, user, publish, {record}).state, "42501");
    EXPECT_EQ(sql_->Run(role, user, "select * from public.releases").state, "42501");
    EXPECT_EQ(sql_->Run(role, user,
                        "insert into public.releases values "
                        "('windows-x64', '9', 'https://x', 1, 'a', 'b', now())")
                  .state,
              "42501");
  }
  // Even the publisher's role has no direct way to the table; the next call shows that the
  // function works for it all the same.
  EXPECT_EQ(sql_->Run("service_role", "", "select * from public.releases").state, "42501");
  EXPECT_EQ(sql_->RunJson("service_role", "", publish, {record}),
            Json({{"platform", "windows-x64"}, {"version", "1.2.0"}}));
  const std::string latest =
      "select public.machine_release_latest(p_token := $1, p_platform := 'windows-x64', "
      "p_version := $2)";
  // The machine says it runs 1.1, and the published 1.2.0 is newer, so the answer carries the
  // release.
  EXPECT_EQ(sql_->RunJson("anon", "", latest, {"dev-a", "1.1"})["release"]["version"], "1.2.0");
  EXPECT_EQ(sql_->Run("service_role", "", latest, {"dev-a", "1.1"}).state, "42501");
  EXPECT_EQ(sql_->Run("authenticated", kUserA, latest, {"dev-a", "1.1"}).state, "42501");

  // The function keeps to the record's grammar by itself, without the stand-in in front.
  struct Bad {
    const char* field;
    Json value;
  } bad[] = {{"version", "1.2.0-rc"},  {"version", "1..2"}, {"size", 0},
             {"size", 67108865},       {"size", 4.5},       {"url", "file:///x"},
             {"url", "https://h/a b"}, {"sha256", "ABC"},   {"signature", "not base64"},
             {"platform", "Win 64"}};
  // Each case changes one field of a record that was accepted above, so a refusal can only come
  // from that field. The size 67108865, for example, is one more than 64 * 1024 * 1024.
  for (const Bad& b : bad) {
    Json r = Parse(record);
    r[b.field] = b.value;
    EXPECT_EQ(sql_->Run("service_role", "", publish, {Dump(r)}).state, "22023") << Dump(r);
  }
  // Still the one row from the good record: none of the ten refused ones was stored.
  EXPECT_EQ(sql_->Count("public.releases"), 1);
  EXPECT_EQ(sql_->Run("anon", "", latest, {"dev-a", "not a version"}).state, "22023");
}

// Sets up one machine for each of two users and then tries everything as both. What the first user
// can see and do is checked first, so the empty answers for the second cannot come from missing
// data.
TEST_F(Postgres, AUserSeesAndCommandsOnlyTheirOwnMachines) {
  const std::string mine = linkAs(kUserA, "dev-a");
  const std::string theirs = linkAs(kUserB, "dev-b");
  sql_->RunJson("anon", "",
                "select public.machine_report(p_token := 'dev-a', p_sample := '{\"cpu\": 1}')");

  Json listA = sql_->RunJson("authenticated", kUserA, "select public.dashboard_machines()");
  ASSERT_EQ(listA.size(), 1u) << Dump(listA);
  EXPECT_EQ(listA[0].value("machine_id", ""), mine);
  EXPECT_EQ(listA[0]["sample"], Json({{"cpu", 1}}));
  // No condition on the owner, on purpose: the table holds two machines, and the row policy alone
  // brings the answer down to one.
  EXPECT_EQ(sql_->Run("authenticated", kUserA, "select id from public.machines").rows, 1);
  EXPECT_EQ(sql_->Run("authenticated", kUserA, "select * from public.machine_samples").rows, 1);

  Json cmd = sql_->RunJson("authenticated", kUserA,
                           "select public.dashboard_queue_command($1, 'apps_list')", {mine});
  const std::string cmdID = cmd.value("id", "");
  ASSERT_FALSE(cmdID.empty());

  // B sees none of it, and cannot reach it by its ids.
  Json listB = sql_->RunJson("authenticated", kUserB, "select public.dashboard_machines()");
  ASSERT_EQ(listB.size(), 1u);
  EXPECT_EQ(listB[0].value("machine_id", ""), theirs);
  // Another user's row is not refused but simply not there, so the answer does not give away that
  // the id exists.
  EXPECT_EQ(sql_->Run("authenticated", kUserB, "select id from public.machines where id = $1::uuid",
                      {mine})
                .rows,
            0);
  EXPECT_EQ(sql_->Run("authenticated", kUserB, "select * from public.machine_samples").rows, 0);
  EXPECT_EQ(sql_->Run("authenticated", kUserB, "select * from public.machine_commands").rows, 0);
  // Like the select above, these calls succeed with SQL null when given the id of another user's
  // machine, and Outcome::value stays empty.
  const char* const reach[] = {
      "select public.dashboard_queue_command($1, 'power', '{\"action\":\"shutdown\"}')",
      "select public.dashboard_machine_samples($1)", "select public.dashboard_remove_machine($1)"};
  for (const char* call : reach) {
    SCOPED_TRACE(call);
    Outcome o = sql_->Run("authenticated", kUserB, call, {mine});
    EXPECT_EQ(o.state, "00000") << o.message;
    EXPECT_FALSE(o.value) << *o.value;
  }
  EXPECT_FALSE(
      sql_->Run("authenticated", kUserB, "select public.dashboard_command($1)", {cmdID}).value);
  // Counted past the row policies: the one command is the first user's own, so the second user's
  // attempt queued nothing, and both machines outlived the attempt to remove one.
  EXPECT_EQ(sql_->Count("public.machine_commands"), 1);
  EXPECT_EQ(sql_->Count("public.machines"), 2);
  // Without a signed-in user nothing is anyone's.
  EXPECT_EQ(sql_->Run("authenticated", "", "select public.dashboard_machines()").state, "42501");

  // A code is guessed ten times at most per ten minutes.
  Json pending =
      sql_->RunJson("anon", "",
                    "select public.machine_pair_start(p_device_code := 'dev-c', p_name := 'N', "
                    "p_specs := '{}', p_agent_version := 'v')");
  // This user has already confirmed a code in linkAs. That all ten wrong guesses are still
  // answered not_found shows that a successful confirmation does not use up a try.
  for (int i = 0; i < 10; ++i) {
    EXPECT_EQ(sql_->RunJson("authenticated", kUserB, "select public.dashboard_confirm('ZZZZZZZZ')")
                  .value("status", ""),
              "not_found");
  }
  // The code is the right one this time, yet the eleventh call is refused: the limit is tested
  // before the code, so guessing on cannot succeed.
  EXPECT_EQ(sql_->RunJson("authenticated", kUserB, "select public.dashboard_confirm($1)",
                          {pending.value("user_code", "")})
                .value("status", ""),
            "too_many_attempts");
  // The refused try did not use the code up, and the limit belongs to the user who guessed, so the
  // other user can still confirm it.
  EXPECT_EQ(sql_->RunJson("authenticated", kUserA, "select public.dashboard_confirm($1)",
                          {pending.value("user_code", "")})
                .value("status", ""),
            "ok");
}

TEST_F(Postgres, TheProceduresCheckWhatTheyAreGivenAndStoreNothingBad) {
  linkAs(kUserA, "dev-a");
  // Counts taken after the link and before the bad calls. The loop after the cases compares them
  // one by one, so a call that is refused but leaves a row behind is caught.
  std::vector<int64_t> before;
  for (const char* t : kTables) before.push_back(sql_->Count(t));

  const std::string deep = "{\"x\":" + std::string(511, '[') + std::string(511, ']') + "}";
  // The string alone is 8 MiB; the key, quotes and braces add 8 bytes to that.
  const std::string huge = "{\"x\":\"" + std::string(8 * 1024 * 1024, 'a') + "\"}";
  struct Case {
    std::string call;
    std::vector<std::optional<std::string>> params;
    std::string state;
    std::string message;  // a part of it
  };
  const std::string report = "select public.machine_report(p_token := $1, p_sample := $2)";
  // The states tell where a call was stopped. 42883 means that no function takes these arguments,
  // 22P02 that a value could not be read as its parameter's type, both before the function runs;
  // 22023 comes from the checks within the procedures.
  const Case cases[] = {
      {"select public.machine_report(p_token := 'dev-a')", {}, "42883", ""},
      {report, {"dev-a", "[]"}, "22023", "parameter \"p_sample\" must be an object"},
      {report, {"dev-a", "\"text\""}, "22023", "parameter \"p_sample\" must be an object"},
      {report, {"dev-a", "not json"}, "22P02", ""},
      {report, {"dev-a", std::nullopt}, "22023", "missing parameter \"p_sample\""},
      {report, {std::nullopt, "{}"}, "22023", "missing parameter \"p_token\""},
      {report, {"dev-a", deep}, "22023", "nests more than 512 levels deep"},
      {report, {"dev-a", huge}, "22023", "is too large"},
      {"select public.machine_report(p_token := $1, p_sample := '{}', p_specs := $2)",
       {"dev-a", "[1]"},
       "22023",
       "parameter \"p_specs\" must be an object"},
      {"select public.machine_pair_start(p_device_code := '', p_name := 'n', p_specs := '{}', "
       "p_agent_version := 'v')",
       {},
       "22023",
       "must not be empty"},
      {"select public.machine_pair_start(p_device_code := 'd', p_name := 'n', p_specs := $1, "
       "p_agent_version := 'v')",
       {deep},
       "22023",
       "nests more than 512 levels deep"},
      {"select public.machine_repos_report(p_token := 'dev-a', p_repos := '{}')",
       {},
       "22023",
       "parameter \"p_repos\" must be an array"},
      {"select public.machine_game_sessions_report(p_token := 'dev-a', p_sessions := $1)",
       {"[{\"id\": \"a\"}, {\"key\": 1}]"},
       "22023",
       "must be an object with a string \"id\""},
      {"select public.machine_game_sessions_report(p_token := 'dev-a', p_sessions := $1)",
       {"[{\"id\": 5}]"},
       "22023",
       "must be an object with a string \"id\""},
      {"select public.machine_commands_finish(p_token := 'dev-a', p_id := 'x', p_ok := $1, "
       "p_result := '{}')",
       {"maybe"},
       "22P02",
       ""},
      {"select public.machine_commands_finish(p_token := 'dev-a', p_id := 'x', p_ok := null, "
       "p_result := '{}')",
       {},
       "22023",
       "missing parameter \"p_ok\""},
      {"select public.machine_commands_finish(p_token := 'dev-a', p_id := 'x', p_ok := true, "
       "p_result := '[]')",
       {},
       "22023",
       "parameter \"p_result\" must be an object"},
      {"select public.machine_commands_take(p_token := $1)",
       {std::string(70'000, 't')},
       "22023",
       "is too large"},
      {"select public.machine_pair_start(p_device_code := 'd', p_name := 'n', p_specs := $1, "
       "p_agent_version := 'v')",
       {"{\"x\":\"" + std::string(65'536, 'a') + "\"}"},
       "22023",
       "parameter \"p_specs\" is too large"},
      // Sizes are refused before the token is looked at, and without reading the value.
      {report, {"made-up", huge}, "22023", "parameter \"p_sample\" is too large"},
  };
  for (const Case& c : cases) {
    // Only the start of the call goes into the trace, and the parameters are left out, since some
    // are megabytes long.
    SCOPED_TRACE(c.call.substr(0, 120));
    Outcome o = sql_->Run("anon", "", c.call, c.params);
    EXPECT_EQ(o.state, c.state) << o.message;
    // An empty expected message is found in any text, so those cases check the state alone.
    EXPECT_NE(o.message.find(c.message), std::string::npos) << o.message;
  }
  for (size_t i = 0; i < std::size(kTables); ++i)
    EXPECT_EQ(sql_->Count(kTables[i]), before[i]) << kTables[i];

  // Text that looks like SQL is only ever data.
  const std::string sly = "'); drop table public.machines; --";
  // The same text goes in as device code, name and version, so three columns' worth of handling is
  // tried in one call.
  Json a = sql_->RunJson("anon", "",
                         "select public.machine_pair_start(p_device_code := $1, p_name := $1, "
                         "p_specs := '{}', p_agent_version := $1)",
                         {sly});
  EXPECT_EQ(a.value("status", ""), "pending");
  EXPECT_EQ(
      sql_->RunJson("anon", "", "select public.machine_report(p_token := $1, p_sample := '{}')",
                    {"' or 1=1 --"}),
      Json({{"status", "unknown"}}));
  // The count proves two things at once: the table is still there, and the call added exactly one
  // machine.
  EXPECT_EQ(sql_->Count("public.machines"), before[0] + 1);
  // Reads the name back to see that it was stored letter for letter, not just that nothing broke.
  EXPECT_EQ(
      sql_->RunJson("", "",
                    "select to_json(proposed_name) from public.machines where agent_version = $1",
                    {sly}),
      sly);
}

// A call the database holds up (here: a row another transaction has locked) must not hold up
// the server's other calls.
TEST_F(Postgres, ASlowCallHoldsUpNoOther) {
  stand_->Link("dev-slow", "Slow");
  // The lock needs a connection of its own, because Sql::Run ends its transaction after each call
  // and would let go of the row at once.
  PGconn* lock = PQconnectdb(db_->conninfo().c_str());
  ASSERT_EQ(PQstatus(lock), CONNECTION_OK);
  PQsetNoticeProcessor(
      lock, [](void*, const char*) {}, nullptr);
  // Frees the row and closes the connection also when an ASSERT leaves the test early; otherwise
  // the open transaction would go on holding the lock while the fixture is taken down.
  struct Release {
    PGconn* c;
    ~Release() {
      PQclear(PQexec(c, "rollback"));
      PQfinish(c);
    }
  } release{lock};
  PQclear(PQexec(lock, "begin"));
  // The report has to write to this machine's row, so it waits in the database until this
  // transaction ends.
  PGresult* held = PQexec(lock, "select 1 from public.machines for update");
  ASSERT_EQ(PQresultStatus(held), PGRES_TUPLES_OK);
  PQclear(held);

  // Atomic because it is read while the thread may still be writing it. The plain report is read
  // only after the join.
  std::atomic<bool> reported{false};
  HttpResult report;
  // Until the join below, checks must be EXPECT and not ASSERT: returning while the thread is
  // still joinable would end the whole program.
  std::thread slow([&] {
    report =
        stand_->Rpc("machine_report", {{"p_token", "dev-slow"}, {"p_sample", {{"cpu", 1}}}}, kKey);
    reported = true;
  });
  // Until the report waits for the lock inside the database.
  const std::string waiting =
      "select count(*) from pg_stat_activity where datname = current_database() and "
      "wait_event_type = 'Lock'";
  // Asks up to 500 times with 10 ms between, so it gives up after a little more than 5 seconds;
  // the check below then fails instead of the test hanging.
  for (int i = 0; i < 500 && sql_->Run("", "", waiting).value != "1"; ++i) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(sql_->Run("", "", waiting).value, "1");

  // With the time limit, a server that is held up shows as a failed request and not as a test that
  // never ends.
  HttpResult list = HttpCall(stand_->Port(), "GET", "/admin/machines", "", {}, 5s);
  EXPECT_EQ(list.status, 200) << list.error;
  EXPECT_EQ(list.json().size(), 1u);
  HttpResult other = stand_->Rpc("machine_pair_poll", {{"p_device_code", "dev-other"}});
  EXPECT_EQ(other.status, 200) << other.error;
  // Without this the two answers above would prove nothing: it shows that the first call was still
  // waiting when they came.
  EXPECT_FALSE(reported);

  // Lets the report go on. The rollback in the destructor then finds no transaction, which the
  // server answers with a mere warning, dropped by the notice processor.
  PQclear(PQexec(lock, "commit"));
  slow.join();
  EXPECT_EQ(report.status, 200) << report.error << report.body;
  Json answer = report.json();
  EXPECT_TRUE(answer.is_object() && answer.value("status", "") == "ok") << report.body;
}

// The depth of a value is looked at only after the token, unlike its size, which is refused first.
// Each input is therefore sent twice, once with the known token and once with a made-up one, and
// only the first is told what is wrong.
TEST_F(Postgres, OnlyAKnownTokenMakesTheDatabaseReadWhatItIsGiven) {
  linkAs(kUserA, "dev-a");
  // Within the bounds but nested past what the agent reads: refused for the machine itself,
  // while a stranger learns only that the token is unknown.
  const std::string deep = "{\"x\":" + std::string(600, '[') + std::string(600, ']') + "}";
  std::string wide = "[";
  // Thirty elements, each 600 arrays deep. Each one ends in a comma, so the line below adds an
  // empty last element and closes the list.
  for (int i = 0; i < 30; ++i) wide += std::string(600, '[') + std::string(600, ']') + ",";
  wide += "[]]";
  const std::string report = "select public.machine_report(p_token := $1, p_sample := $2)";
  Outcome own = sql_->Run("anon", "", report, {"dev-a", deep});
  EXPECT_EQ(own.state, "22023");
  EXPECT_NE(own.message.find("nests more than 512 levels deep"), std::string::npos) << own.message;
  EXPECT_EQ(sql_->RunJson("anon", "", report, {"made-up", deep}), Json({{"status", "unknown"}}));
  const std::string repos = "select public.machine_repos_report(p_token := $1, p_repos := $2)";
  EXPECT_EQ(sql_->Run("anon", "", repos, {"dev-a", wide}).state, "22023");
  EXPECT_EQ(sql_->RunJson("anon", "", repos, {"made-up", wide}), Json({{"status", "unknown"}}));
  const std::string sessions =
      "select public.machine_game_sessions_report(p_token := $1, p_sessions := $2)";
  EXPECT_EQ(sql_->RunJson("anon", "", sessions, {"made-up", "[{\"key\": 1}]"}),
            Json({{"status", "unknown"}}));
  // The known machine's report was refused and the stranger's was not taken in, so no sample may
  // be left from either.
  EXPECT_EQ(sql_->Count("public.machine_samples"), 0);
}

// The guesses all start at once, so a limit that reads the count and writes it back in separate
// steps would let more than ten through.
TEST_F(Postgres, ConcurrentWrongCodesStopAtTheLimit) {
  constexpr int kTries = 40;
  std::vector<std::unique_ptr<Sql>> conns;
  // One connection for each thread, since a libpq connection must not be used by two threads at a
  // time. All are opened and checked before the first thread starts, so an ASSERT cannot return
  // with threads still running.
  for (int i = 0; i < kTries; ++i) {
    conns.push_back(std::make_unique<Sql>(db_->conninfo()));
    ASSERT_TRUE(conns.back()->ok());
  }
  std::atomic<int> ready{0}, notFound{0}, tooMany{0};
  std::vector<std::thread> threads;
  for (auto& c : conns) {
    // The connection is captured by value because c names another element in the next round; the
    // counters are shared by reference and are atomic.
    threads.emplace_back([&, conn = c.get()] {
      // Each thread reports in and then spins until all 40 have, so that the calls overlap as much
      // as possible.
      ++ready;
      while (ready < kTries) std::this_thread::yield();
      Outcome o = conn->Run("authenticated", kUserB, "select public.dashboard_confirm('ZZZZZZZZ')");
      // A failed call gives its message here, which matches neither status, so it is missing from
      // both counts and the sums below fail.
      const std::string status = o.value ? Parse(*o.value).value("status", "") : o.message;
      if (status == "not_found") ++notFound;
      if (status == "too_many_attempts") ++tooMany;
    });
  }
  for (auto& t : threads) t.join();
  // Exactly ten, not at most ten: too strict a limit fails here as well. The other 40 - 10 = 30
  // have to be told that there were too many.
  EXPECT_EQ(notFound, 10);
  EXPECT_EQ(tooMany, kTries - 10);
  // Another user's limit is their own.
  EXPECT_EQ(sql_->RunJson("authenticated", kUserA, "select public.dashboard_confirm('ZZZZZZZZ')")
                .value("status", ""),
            "not_found");
}

// First deletes an account and looks for what is left of its machine, then tries a signed-in
// anonymous account against the dashboard's functions.
TEST_F(Postgres, MachinesGoWithTheirAccountAndAnonymousAccountsLinkNothing) {
  const std::string mine = linkAs(kUserA, "dev-a");
  const std::string theirs = linkAs(kUserB, "dev-b");
  sql_->RunJson("anon", "",
                "select public.machine_report(p_token := 'dev-a', p_sample := '{\"cpu\": 1}')");
  // Together with the report above, this gives the machine a row in each of the dependent tables,
  // so the zero counts after the deletion mean something.
  sql_->RunJson("authenticated", kUserA, "select public.dashboard_queue_command($1, 'lock')",
                {mine});
  ASSERT_EQ(sql_->Run("", "", "delete from auth.users where id = $1::uuid", {kUserA}).state,
            "00000");
  // The one left is the other user's, so the deletion took the account's own machine and no more.
  EXPECT_EQ(sql_->Count("public.machines"), 1);
  EXPECT_EQ(sql_->Count("public.machine_samples"), 0);
  EXPECT_EQ(sql_->Count("public.machine_commands"), 0);
  // The device's code no longer leads to a machine, so the agent gets the same answer as with a
  // token that never existed.
  EXPECT_EQ(sql_->RunJson("anon", "",
                          "select public.machine_report(p_token := 'dev-a', "
                          "p_sample := '{}')"),
            Json({{"status", "unknown"}}));

  // A signed-in anonymous account (its claims say so) can neither link nor reach anything.
  Json pending =
      sql_->RunJson("anon", "",
                    "select public.machine_pair_start(p_device_code := 'dev-c', p_name := 'N', "
                    "p_specs := '{}', p_agent_version := 'v')");
  const std::string anonymous = "cccccccc-0000-4000-8000-000000000003";
  sql_->Run("", "", "insert into auth.users (id, is_anonymous) values ($1::uuid, true)",
            {anonymous});
  // Run's own claims do not say is_anonymous, so user stays empty and the claims are set in the
  // same select, ahead of the call that reads them. $1 is the claims and $2 the call's argument.
  auto asAnonymous = [&](const std::string& call, std::optional<std::string> arg) {
    const std::string claims =
        std::string(R"({"sub":")") + anonymous + R"(","role":"authenticated","is_anonymous":true})";
    return sql_->Run("authenticated", "",
                     "select set_config('request.jwt.claims', $1, true), " + call, {claims, arg});
  };
  EXPECT_EQ(asAnonymous("public.dashboard_confirm($2)", pending.value("user_code", "")).state,
            "42501");
  // This function takes no argument, but two parameters are always sent and the server refuses
  // more than the statement names, so $2 is selected beside it with a cast that gives it a type.
  EXPECT_EQ(asAnonymous("public.dashboard_machines(), $2::text", std::nullopt).state, "42501");
  // The id is that of a real machine, so the refusal is due to the account and not to a machine
  // that cannot be found.
  EXPECT_EQ(asAnonymous("public.dashboard_queue_command($2, 'lock')", theirs).state, "42501");
  // The code is still there for a real account.
  EXPECT_EQ(sql_->RunJson("authenticated", kUserB, "select public.dashboard_confirm($1)",
                          {pending.value("user_code", "")})
                .value("status", ""),
            "ok");
}

TEST_F(Postgres, TheHistoryStaysBoundedAndReadersSeeTheNewest360) {
  linkAs(kUserA, "dev-a");
  // Each sample carries its own number, from 1 to 800, so the checks below can tell which ones
  // were kept and not only how many.
  for (int i = 1; i <= 800; ++i) {
    sql_->RunJson("anon", "", "select public.machine_report(p_token := 'dev-a', p_sample := $1)",
                  {"{\"cpu\": " + std::to_string(i) + "}"});
  }
  // Trimmed a few dozen at a time, never far past the 360 kept.
  const int64_t kept = sql_->Count("public.machine_samples");
  // At least what a reader may ask for and at most 37 more: trimming may lag behind but must never
  // cut into the newest 360.
  EXPECT_GE(kept, 360);
  EXPECT_LE(kept, 397);
  Json list = sql_->RunJson("authenticated", kUserA,
                            "select public.dashboard_machine_samples(id::text) from "
                            "public.machines where owner_id = $1::uuid",
                            {kUserA});
  ASSERT_EQ(list.size(), 360u);
  // Of 800 samples the newest 360 start at 800 - 360 + 1 = 441. The list runs from the oldest to
  // the newest.
  EXPECT_EQ(list.front()["sample"], Json({{"cpu", 441}}));
  EXPECT_EQ(list.back()["sample"], Json({{"cpu", 800}}));
}

// The project's other tables keep their sequences' rights.
TEST(PostgresMigration, LeavesTheRightsOfOtherSequencesAlone) {
  if (PgDatabase::Cluster().empty()) GTEST_SKIP() << "ORVANE_TEST_POSTGRES names no cluster";
  PgDatabase db;
  ASSERT_FALSE(db.conninfo().empty()) << db.error();
  Sql sql(db.conninfo());
  ASSERT_TRUE(sql.ok());
  // Roles belong to the cluster, so an earlier database may have made them already.
  sql.Run("", "",
          "do $$ begin create role anon nologin noinherit; exception when others then "
          "null; end $$");
  // Another part of the project as it might stand before the migration: a table with row security
  // that anon may add to, including the use of the sequence behind its id.
  for (const char* stmt :
       {"create table public.guestbook (id bigserial primary key, note text not null)",
        "alter table public.guestbook enable row level security",
        "create policy \"anyone signs\" on public.guestbook for insert to anon with check (true)",
        "grant insert on public.guestbook to anon",
        "grant usage on sequence public.guestbook_id_seq to anon"}) {
    Outcome o = sql.Run("", "", stmt);
    ASSERT_EQ(o.state, "00000") << stmt << ": " << o.message;
  }
  Stand stand([&](Options& o) { o.postgres = db.conninfo(); });
  if (HasFatalFailure()) return;
  // The id comes from nextval on the table's sequence, which needs the right granted above. A
  // migration that took rights from all sequences of the schema would make this insert fail.
  Outcome o = sql.Run("anon", "", "insert into public.guestbook (note) values ('hello')");
  EXPECT_EQ(o.state, "00000") << o.message;
  // Its own sequences stay closed to the API roles.
  EXPECT_EQ(sql.Run("anon", "", "select nextval('public.machine_commands_seq_seq')").state,
            "42501");
}

}  // namespace
}  // namespace orvane::devserver::test
