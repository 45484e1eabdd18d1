// Load on the hosted project's schema: N linked machines whose agents call machine_report (and,
// at their own pace, the projects and play-session procedures) over several connections, as
// PostgREST's pool would, each call in its own transaction as `anon`. Beside it, the same
// cluster's rate for a bare single-row update of the same table, the floor.
// Usage: bench_backend CONNINFO [machines] [seconds per phase] [connections]
// bench/backend.sh makes a throwaway cluster and runs it for 1,000 and 10,000 machines.
#include <libpq-fe.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "measure.h"

namespace {

using Clock = std::chrono::steady_clock;

// What the agent reports every few seconds: a PC with one GPU and two disks.
constexpr const char* kSample =
    R"({"cpu":23.4,"mem_used":11811160064,"mem_total":34359738368,"gpus":[{"util":41,)"
    R"("mem_used":3221225472,"mem_total":12884901888,"temp":61,"power":142.5,"fan":38}],)"
    R"("net_down":183204,"net_up":24117,"disks":[{"name":"C:","used":402653184000,)"
    R"("total":1000204886016},{"name":"D:","used":1288490188800,"total":2000398934016}],)"
    R"("uptime":386214})";

std::string reposList() {
  std::string out = "[";
  for (int i = 0; i < 20; ++i) {
    if (i) out += ",";
    out += R"({"path":"C:\\Users\\dev\\source\\project-)" + std::to_string(i) +
           R"(","name":"project-)" + std::to_string(i) +
           R"(","branch":"main","head_sha":"4f1e2d3c4b5a69788796a5b4c3d2e1f00112233",)"
           R"("last_commit_message":"Make the report loop wait on a steady clock",)"
           R"("last_commit_at":"2026-12-18T10:11:12Z","has_remote":true,)"
           R"("github":"someone/project","unpushed":0,"dirty":3,"claude_branches":0,)"
           R"("claude_made":false})";
  }
  return out + "]";
}

constexpr const char* kSessions =
    R"([{"id":"5b0c3a8e-2f4d-4e61-9a7b-0c1d2e3f4a5b","key":"steam:570","name":"Dota 2",)"
    R"("source":"steam","appid":570,"started_at":"2026-12-18T20:01:02.5+01:00",)"
    R"("ended_at":"2026-12-18T20:41:07+01:00","seconds":2404,"open":true}])";

struct Conn {
  PGconn* c = nullptr;
  explicit Conn(const std::string& info) : c(PQconnectdb(info.c_str())) {
    PQsetNoticeProcessor(
        c, [](void*, const char*) {}, nullptr);
  }
  ~Conn() { PQfinish(c); }
  bool ok() const { return PQstatus(c) == CONNECTION_OK; }
  // Dies on failure: a benchmark with a failing statement measures nothing.
  // A whole script, several statements.
  void script(const std::string& sql) {
    PGresult* r = PQexec(c, sql.c_str());
    if (PQresultStatus(r) != PGRES_COMMAND_OK && PQresultStatus(r) != PGRES_TUPLES_OK) {
      std::fprintf(stderr, "bench_backend: %s", PQresultErrorMessage(r));
      std::exit(1);
    }
    PQclear(r);
  }
  std::string exec(const std::string& sql, const std::vector<std::string>& params = {}) {
    std::vector<const char*> v;
    for (const auto& p : params) v.push_back(p.c_str());
    PGresult* r = PQexecParams(c, sql.c_str(), static_cast<int>(v.size()), nullptr, v.data(),
                               nullptr, nullptr, 0);
    auto st = PQresultStatus(r);
    if (st != PGRES_TUPLES_OK && st != PGRES_COMMAND_OK) {
      std::fprintf(stderr, "bench_backend: %s\n  in: %.200s\n", PQresultErrorMessage(r),
                   sql.c_str());
      std::exit(1);
    }
    std::string out;
    if (st == PGRES_TUPLES_OK && PQntuples(r) > 0 && PQnfields(r) > 0) out = PQgetvalue(r, 0, 0);
    PQclear(r);
    return out;
  }
};

std::string readFile(const std::filesystem::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// One call as PostgREST makes it: its own transaction, the role and claims set first.
void call(Conn& c, bool asAnon, const std::string& sql, const std::vector<std::string>& params) {
  c.exec("begin");
  c.exec(asAnon ? "select set_config('role', 'anon', true), "
                  "set_config('request.jwt.claims', '{\"role\":\"anon\"}', true)"
                : "select set_config('request.jwt.claims', '{\"role\":\"anon\"}', true)");
  std::string answer = c.exec(sql, params);
  c.exec("commit");
  if (asAnon && answer.find("\"ok\"") == std::string::npos) {
    std::fprintf(stderr, "bench_backend: unexpected answer %s\n", answer.c_str());
    std::exit(1);
  }
}

struct Phase {
  double seconds = 0;
  long reports = 0, others = 0;
  std::vector<double> latencyMs;  // of the reports (or floor updates)
};

// Runs `connections` workers for `seconds`; each report goes to the next machine in turn.
Phase run(const std::string& info, int machines, double seconds, int connections, bool floor) {
  std::atomic<long> next{0};
  std::vector<Phase> parts(static_cast<size_t>(connections));
  std::vector<std::thread> workers;
  const std::string repos = reposList();
  const auto end = Clock::now() + std::chrono::duration<double>(seconds);
  const auto start = Clock::now();
  for (int w = 0; w < connections; ++w) {
    workers.emplace_back([&, w] {
      Conn c(info);
      if (!c.ok()) {
        std::fprintf(stderr, "bench_backend: %s", PQerrorMessage(c.c));
        std::exit(1);
      }
      Phase& p = parts[static_cast<size_t>(w)];
      while (Clock::now() < end) {
        const long n = next++;
        const std::string token = "bench-" + std::to_string(n % machines);
        const auto t0 = Clock::now();
        if (floor) {
          call(c, false,
               "update public.machines set last_report_at = pg_catalog.now(), sample = $2 "
               "where token_hash = pg_catalog.encode(pg_catalog.sha256(pg_catalog.convert_to("
               "$1, 'UTF8')), 'hex')",
               {token, kSample});
        } else {
          call(c, true, "select public.machine_report(p_token := $1, p_sample := $2)",
               {token, kSample});
        }
        p.latencyMs.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
        ++p.reports;
        if (floor) continue;
        // Projects every 600 s and play sessions at most every 60 s, against a report every 5 s.
        if (n % 120 == 7) {
          call(c, true, "select public.machine_repos_report(p_token := $1, p_repos := $2)",
               {token, repos});
          ++p.others;
        }
        if (n % 12 == 5) {
          call(c, true,
               "select public.machine_game_sessions_report(p_token := $1, p_sessions := $2)",
               {token, kSessions});
          ++p.others;
        }
      }
    });
  }
  for (auto& t : workers) t.join();
  Phase all;
  all.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  for (auto& p : parts) {
    all.reports += p.reports;
    all.others += p.others;
    all.latencyMs.insert(all.latencyMs.end(), p.latencyMs.begin(), p.latencyMs.end());
  }
  std::sort(all.latencyMs.begin(), all.latencyMs.end());
  return all;
}

double percentile(const std::vector<double>& sorted, double q) {
  if (sorted.empty()) return 0;
  return sorted[std::min(sorted.size() - 1, static_cast<size_t>(q * double(sorted.size())))];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: bench_backend CONNINFO [machines] [seconds] [connections]\n");
    return 2;
  }
  const std::string admin = argv[1];
  const int machines = argc > 2 ? std::atoi(argv[2]) : 1000;
  const double seconds = argc > 3 ? std::atof(argv[3]) : 20;
  const int connections = argc > 4 ? std::atoi(argv[4]) : 8;
  if (machines < 1 || seconds <= 0 || connections < 1) return 2;

  const std::string db = "orvane_bench";
  {
    Conn a(admin);
    if (!a.ok()) {
      std::fprintf(stderr, "bench_backend: %s", PQerrorMessage(a.c));
      return 1;
    }
    a.exec("drop database if exists " + db);
    a.exec("create database " + db);
  }
  const std::string info = admin + " dbname=" + db;
  Conn c(info);
  // The hosted project's schema as a deployer applies it, on the test shim's roles.
  const std::filesystem::path supabase = ORVANE_SUPABASE_DIR;
  c.script(readFile(supabase / "test-support" / "shim.sql"));
  std::vector<std::filesystem::path> migrations;
  for (const auto& e : std::filesystem::directory_iterator(supabase / "migrations"))
    if (e.path().extension() == ".sql") migrations.push_back(e.path());
  std::sort(migrations.begin(), migrations.end());
  for (const auto& m : migrations) c.script(readFile(m));
  c.exec("alter database " + db + " set track_functions = 'all'");

  // Linked machines whose history is full, as after half an hour of reports.
  const std::string user = "0d5e7000-0000-4000-8000-0000000000be";
  c.exec("insert into auth.users (id) values ($1::uuid)", {user});
  c.exec(
      "insert into public.machines (token_hash, name, linked, owner_id, created_at, sample, "
      "kept_samples) "
      "select orvane_private.token_hash('bench-' || i), 'PC ' || i, true, $1::uuid, "
      "pg_catalog.now(), $2::json, 360 from pg_catalog.generate_series(0, $3::integer - 1) i",
      {user, kSample, std::to_string(machines)});
  c.exec(
      "insert into public.machine_samples (machine_id, at, sample) "
      "select m.id, pg_catalog.now() - k * interval '5 seconds', $1::json "
      "from public.machines m, pg_catalog.generate_series(1, 360) k order by m.id, k desc",
      {kSample});
  c.exec("vacuum analyze");
  c.exec("select pg_catalog.pg_stat_reset()");

  const double cpu0 = bench::CPUSeconds();
  const long long size0 =
      std::atoll(c.exec("select pg_catalog.pg_database_size($1)", {db}).c_str());
  Phase report = run(info, machines, seconds, connections, false);
  const long long size1 =
      std::atoll(c.exec("select pg_catalog.pg_database_size($1)", {db}).c_str());
  Phase floor = run(info, machines, seconds, connections, true);
  const double cpu1 = bench::CPUSeconds();

  const double rate = double(report.reports) / report.seconds;
  const double floorRate = double(floor.reports) / floor.seconds;
  const double perReport = double(size1 - size0) / double(report.reports);
  std::printf("machines %d, %d connections, %.0f s per phase, history full (360 samples each)\n",
              machines, connections, seconds);
  std::printf(
      "machine_report    %8.0f /s  p50 %6.2f ms  p99 %6.2f ms  (+%ld projects/sessions calls)\n",
      rate, percentile(report.latencyMs, 0.5), percentile(report.latencyMs, 0.99), report.others);
  std::printf("bare update       %8.0f /s  p50 %6.2f ms  p99 %6.2f ms  (the floor)\n", floorRate,
              percentile(floor.latencyMs, 0.5), percentile(floor.latencyMs, 0.99));
  std::printf("report / floor    %8.2f\n", rate / floorRate);
  // At a full history each report's sample replaces an older one, so what grows here is dead
  // rows that autovacuum has not yet reclaimed: an upper bound for the hour.
  std::printf(
      "database %.1f MiB (%.0f KiB per machine); grew %.0f bytes per report, at most %.1f MiB "
      "per hour at one report every 5 s per machine\n",
      double(size1) / 1048576.0, double(size0) / 1024.0 / machines, perReport,
      perReport * machines * 720.0 / 1048576.0);
  std::printf(
      "machines one database serves at this rate: %.0f (one report per 5 s), %.0f (per "
      "10 s)\n",
      rate * 5, rate * 10);
  std::printf("client CPU %.1f s\n", cpu1 - cpu0);
  // Where the time went inside the database, by function (self time).
  Conn s(info);
  std::string top = s.exec(
      "select pg_catalog.string_agg(pg_catalog.format('  %-44s %8s calls %10s ms self', "
      "schemaname || '.' || funcname, calls, pg_catalog.round(self_time::numeric, 1)), E'\\n' "
      "order by self_time desc) "
      "from (select * from pg_catalog.pg_stat_user_functions order by self_time desc limit 8) f");
  std::printf("self time by function:\n%s\n", top.c_str());
  return 0;
}
