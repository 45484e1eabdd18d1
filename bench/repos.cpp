// Times the scanner's unpushed count and head-commit read against the git command on
// repositories that git makes here (fast-import, up to 20,000 commits), and prints wall and CPU
// time (user + system) with their ratios: medians of runs that alternate between the two. The
// later rows walk with and without git's commit graph; the last ones compare whole processes,
// orvane-probe scan (built beside this program) against git rev-list, on messages of two
// lengths, with and without an upstream tip.
// Usage: bench_repos [runs]
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include "measure.h"
#include "repos/read.h"
#include "repos/unpushed.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;
using namespace orvane::repos;

int sh(const std::string& cmd) { return std::system(cmd.c_str()); }

std::string capture(const std::string& cmd) {
  std::string out;
  if (FILE* p = popen(cmd.c_str(), "r")) {
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
  }
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

// One linear history of n commits, each changing one small file, written by fast-import. Long
// messages are about 200 bytes, as in this project's own history; short ones about 45.
void makeRepo(const std::string& dir, int n, bool longMessages = false) {
  sh("git init -q -b main '" + dir + "'");
  FILE* p = popen(("git -C '" + dir + "' fast-import --quiet").c_str(), "w");
  for (int i = 1; i <= n; ++i) {
    std::string content = "version " + std::to_string(i) + "\n" + std::string(200, 'x') + "\n";
    std::string msg = "commit number " + std::to_string(i) + "\n\nA body line for commit " +
                      std::to_string(i) + ".\n";
    if (longMessages) {
      msg = "repos: commit number " + std::to_string(i) +
            " changes one small file\n\nThe body says why the change was made, in two or "
            "three lines of\nplain text, as the commits of a real project do; this one is " +
            std::to_string(i) + ".\n";
    }
    long t = 1600000000L + i * 60L;
    std::fprintf(p, "blob\nmark :%d\ndata %zu\n%s\n", 2 * i - 1, content.size(), content.c_str());
    std::fprintf(p, "commit refs/heads/main\nmark :%d\n", 2 * i);
    std::fprintf(
        p, "author Ada <ada@example.com> %ld +0000\ncommitter Ada <ada@example.com> %ld +0000\n", t,
        t);
    std::fprintf(p, "data %zu\n%s", msg.size(), msg.c_str());
    if (i > 1) std::fprintf(p, "from :%d\n", 2 * i - 2);
    std::fprintf(p, "M 100644 :%d file%d.txt\n\n", 2 * i - 1, i % 10);
  }
  pclose(p);
  sh("git -C '" + dir + "' remote add origin git@github.com:owner/bench.git");
  sh("git -C '" + dir + "' config branch.main.remote origin");
  sh("git -C '" + dir + "' config branch.main.merge refs/heads/main");
}

// Runs a command with its output and complaints thrown away; the cost of starting git is part of
// its cost.
void run(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid;
  if (posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ) == 0) {
    int st;
    waitpid(pid, &st, 0);
  }
  posix_spawn_file_actions_destroy(&fa);
}

struct Timing {
  double wall = 0, cpu = 0;  // milliseconds, medians
};

// Both sides once to warm the file cache, then `runs` rounds of one run each: a busy machine
// weighs on both alike.
std::pair<Timing, Timing> race(const std::function<void()>& ours, const std::function<void()>& git,
                               int runs) {
  ours();
  git();
  std::vector<double> w[2], c[2];
  for (int i = 0; i < runs; ++i) {
    for (int side = 0; side < 2; ++side) {
      double c0 = 1000 * bench::CPUSeconds();
      auto t0 = Clock::now();
      (side == 0 ? ours : git)();
      w[side].push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
      c[side].push_back(1000 * bench::CPUSeconds() - c0);
    }
  }
  return {{bench::Median(w[0]), bench::Median(c[0])}, {bench::Median(w[1]), bench::Median(c[1])}};
}

struct Row {
  std::string what;
  std::string ourAnswer, gitAnswer;
  Timing ours, git;
};

void header() {
  std::printf("%-52s %9s %9s %6s  %9s %9s %6s   %s\n", "case", "ours ms", "git ms", "wall",
              "ours CPU", "git CPU", "CPU", "answer");
}

void print(const Row& r) {
  std::printf("%-52s %9.2f %9.2f %6.2f  %9.2f %9.2f %6.2f   %s%s\n", r.what.c_str(), r.ours.wall,
              r.git.wall, r.ours.wall / r.git.wall, r.ours.cpu, r.git.cpu, r.ours.cpu / r.git.cpu,
              r.ourAnswer.c_str(),
              r.ourAnswer == r.gitAnswer ? "" : ("  (git: " + r.gitAnswer + ")").c_str());
}

// orvane-probe beside this program, or "" when it was not built.
std::string probePath() {
  std::error_code ec;
  fs::path self = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return "";
  fs::path probe = self.parent_path() / "orvane-probe";
  return access(probe.c_str(), X_OK) == 0 ? probe.string() : "";
}

// The "unpushed" figure of the record orvane-probe scan prints, or what it printed instead.
std::string unpushedOf(const std::string& json) {
  const std::string key = "\"unpushed\":";
  size_t at = json.find(key);
  if (at == std::string::npos) return "none in: " + json.substr(0, 80);
  at += key.size();
  size_t end = json.find_first_not_of("0123456789", at);
  return json.substr(at, end - at);
}

}  // namespace

int main(int argc, char** argv) {
  int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 15;
  fs::path tmp = fs::temp_directory_path() / ("orvane-bench-" + std::to_string(getpid()));
  fs::create_directories(tmp);
  setenv("HOME", tmp.c_str(), 1);
  setenv("GIT_CONFIG_NOSYSTEM", "1", 1);
  setenv("GIT_CONFIG_GLOBAL", (tmp / "gitconfig").c_str(), 1);
  header();

  for (int n : {1000, 5000, 20000}) {
    for (bool gc : {false, true}) {
      if (gc && n != 20000) continue;
      std::string dir = (tmp / ("r" + std::to_string(n) + (gc ? "gc" : ""))).string();
      makeRepo(dir, n);
      std::string label = std::to_string(n) + " commits" + (gc ? ", after git gc" : "");
      if (gc) sh("git -C '" + dir + "' gc -q");

      // In step with the upstream but for three commits.
      sh("git -C '" + dir + "' update-ref refs/remotes/origin/main main~3");
      int64_t ours = -1;
      auto count = [&] {
        auto r = open(dir);
        (*r)->loadConfig();
        (*r)->loadRefs();
        ours = countUnpushed(*(*r)->commits, (*r)->upstreamTips(), 20000, (*r)->head).first;
      };
      Row step{label + ": unpushed, upstream 3 behind", "", "", {}, {}};
      std::tie(step.ours, step.git) = race(
          count,
          [&] {
            run({"git", "-C", dir, "rev-list", "--count", "HEAD", "^origin/main"});
          },
          runs);
      step.ourAnswer = std::to_string(ours);
      step.gitAnswer = capture("git -C '" + dir + "' rev-list --count HEAD ^origin/main");
      print(step);

      // A remote that was never fetched: the whole history counts.
      sh("git -C '" + dir + "' update-ref -d refs/remotes/origin/main");
      Row all{label + ": unpushed, never pushed", "", "", {}, {}};
      std::tie(all.ours, all.git) = race(
          count,
          [&] {
            run({"git", "-C", dir, "rev-list", "--count", "HEAD", "--not", "--remotes"});
          },
          runs);
      all.ourAnswer = std::to_string(ours);
      all.gitAnswer = capture("git -C '" + dir + "' rev-list --count HEAD --not --remotes");
      print(all);

      // The head commit: its first line and committer time.
      std::string line;
      int64_t at = 0;
      Row head{label + ": head commit", "", "", {}, {}};
      std::tie(head.ours, head.git) = race(
          [&] {
            auto r = open(dir);
            auto c = (*r)->commits->get((*r)->head);
            line = firstLine((*c)->message);
            at = (*c)->committed;
          },
          [&] {
            run({"git", "-C", dir, "log", "-1", "--format=%s%n%ct"});
          },
          runs);
      head.ourAnswer = line + " " + std::to_string(at);
      std::string g = capture("git -C '" + dir + "' log -1 --format=%s%n%ct");
      std::replace(g.begin(), g.end(), '\n', ' ');
      head.gitAnswer = g;
      print(head);
    }
  }

  // The commit graph: the full walk with the graph and, as it was before the graph was read,
  // from the objects alone (git then without it too); then graphs that cover less than the
  // whole history.
  auto never = [&](const std::string& label, const std::string& dir, bool useGraph) {
    int64_t ours = -1;
    bool usedGraph = false;
    Row row{label, "", "", {}, {}};
    std::string graphOption = std::string("core.commitGraph=") + (useGraph ? "true" : "false");
    std::tie(row.ours, row.git) = race(
        [&] {
          auto r = open(dir);
          (*r)->loadConfig();
          (*r)->loadRefs();
          if (!useGraph) (*r)->commits->dropGraph();
          usedGraph = (*r)->commits->graph() != nullptr;
          auto [n, ok] = countUnpushed(*(*r)->commits, (*r)->upstreamTips(), 20000, (*r)->head);
          ours = ok ? n : -1;
        },
        [&] {
          run({"git", "-C", dir, "-c", graphOption, "rev-list", "--count", "HEAD", "--not",
               "--remotes"});
        },
        runs);
    row.ourAnswer = std::to_string(ours);
    if (usedGraph != useGraph) row.ourAnswer += usedGraph ? " (graph read!)" : " (graph not read!)";
    row.gitAnswer = capture("git -C '" + dir + "' -c " + graphOption +
                            " rev-list --count HEAD --not --remotes");
    print(row);
  };
  std::string gcDir = (tmp / "r20000gc").string();
  never("20000 commits, after git gc, graph read", gcDir, true);
  never("20000 commits, after git gc, objects only", gcDir, false);

  std::string plain = (tmp / "r20000").string();
  std::string stale = (tmp / "stale").string();
  sh("cp -R '" + plain + "' '" + stale + "'");
  sh("git -C '" + stale + "' rev-parse main~1000 | git -C '" + stale +
     "' commit-graph write --stdin-commits");
  never("20000 commits, graph of the oldest 19000", stale, true);

  std::string split = (tmp / "split").string();
  sh("cp -R '" + plain + "' '" + split + "'");
  for (const char* rev : {"main~10000", "main~5000", "main"}) {
    sh("git -C '" + split + "' rev-parse " + rev + " | git -C '" + split +
       "' commit-graph write --stdin-commits --split=no-merge");
  }
  never("20000 commits, chain of three graph layers", split, true);

  // Whole processes, as a user's machine runs them: one scan of the working copy (which also
  // reads its config, references, head commit and changes) against git's count alone, on one
  // pack of 20,000 commits with and without the commit graph.
  std::string probe = probePath();
  if (probe.empty()) {
    std::printf("(orvane-probe is not built beside this program: no whole-process rows)\n");
  } else {
    // Checked out, so that the scan's count of changes finds the files it would on a user's
    // machine.
    sh("git -C '" + gcDir + "' reset -q --hard");
    std::string nograph = (tmp / "nograph").string();
    sh("cp -R '" + gcDir + "' '" + nograph + "'");
    // The same history with messages of about 200 bytes, which make the header reads matter
    // less against the rest.
    std::string longMsgs = (tmp / "long").string();
    makeRepo(longMsgs, 20000, true);
    sh("git -C '" + longMsgs + "' gc -q && git -C '" + longMsgs + "' reset -q --hard");
    for (const std::string& d : {nograph, longMsgs}) {
      fs::remove(fs::path(d) / ".git/objects/info/commit-graph");
      fs::remove_all(fs::path(d) / ".git/objects/info/commit-graphs");
    }
    // With an upstream tip at the first commit the walk orders by date over the whole history;
    // without one it needs no dates.
    std::string nographTip = (tmp / "nograph-tip").string(), longTip = (tmp / "long-tip").string();
    for (auto [from, to] : {std::pair{nograph, nographTip}, std::pair{longMsgs, longTip}}) {
      sh("cp -R '" + from + "' '" + to + "'");
      sh("git -C '" + to + "' update-ref refs/remotes/origin/main $(git -C '" + to +
         "' rev-list --max-parents=0 HEAD)");
    }
    for (auto [label, dir, graph] :
         {std::tuple{"processes, 45 B messages, no graph, no tip", nograph, false},
          std::tuple{"processes, 45 B messages, no graph, tip at root", nographTip, false},
          std::tuple{"processes, 200 B messages, no graph, no tip", longMsgs, false},
          std::tuple{"processes, 200 B messages, no graph, tip at root", longTip, false},
          std::tuple{"processes, 45 B messages, graph, no tip", gcDir, true}}) {
      Row row{label, "", "", {}, {}};
      std::string graphOption = std::string("core.commitGraph=") + (graph ? "true" : "false");
      std::tie(row.ours, row.git) = race(
          [&] {
            run({probe, "scan", "--depth", "0", dir});
          },
          [&] {
            run({"git", "-C", dir, "-c", graphOption, "rev-list", "--count", "HEAD", "--not",
                 "--remotes"});
          },
          runs);
      row.ourAnswer =
          unpushedOf(capture("'" + probe + "' scan --depth 0 '" + dir + "' 2>/dev/null"));
      row.gitAnswer = capture("git -C '" + dir + "' -c " + graphOption +
                              " rev-list --count HEAD --not --remotes");
      print(row);
    }
  }

  fs::remove_all(tmp);
  return 0;
}
