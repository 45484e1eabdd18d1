// Times the scanner's unpushed count and head-commit read against the git command on
// repositories that git makes here (fast-import, up to 20,000 commits), and prints the ratio.
// The last rows walk with and without git's commit graph.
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
#include <vector>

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

// One linear history of n commits, each changing one small file, written by fast-import.
void makeRepo(const std::string& dir, int n) {
  sh("git init -q -b main '" + dir + "'");
  FILE* p = popen(("git -C '" + dir + "' fast-import --quiet").c_str(), "w");
  for (int i = 1; i <= n; ++i) {
    std::string content = "version " + std::to_string(i) + "\n" + std::string(200, 'x') + "\n";
    std::string msg = "commit number " + std::to_string(i) + "\n\nA body line for commit " +
                      std::to_string(i) + ".\n";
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

// Runs a command with its output thrown away; the cost of starting git is part of its cost.
void run(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid;
  if (posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ) == 0) {
    int st;
    waitpid(pid, &st, 0);
  }
  posix_spawn_file_actions_destroy(&fa);
}

double median(const std::function<void()>& f, int runs) {
  f();  // warm the file cache
  std::vector<double> ms;
  for (int i = 0; i < runs; ++i) {
    auto t0 = Clock::now();
    f();
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
  }
  std::sort(ms.begin(), ms.end());
  return ms[ms.size() / 2];
}

struct Row {
  std::string what;
  double ours, git;
  std::string ourAnswer, gitAnswer;
};

void print(const Row& r) {
  std::printf("%-44s %9.3f ms %9.3f ms %7.3f   %s%s\n", r.what.c_str(), r.ours, r.git,
              r.ours / r.git, r.ourAnswer.c_str(),
              r.ourAnswer == r.gitAnswer ? "" : ("  (git: " + r.gitAnswer + ")").c_str());
}

}  // namespace

int main(int argc, char** argv) {
  int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 15;
  fs::path tmp = fs::temp_directory_path() / ("orvane-bench-" + std::to_string(getpid()));
  fs::create_directories(tmp);
  setenv("HOME", tmp.c_str(), 1);
  setenv("GIT_CONFIG_NOSYSTEM", "1", 1);
  setenv("GIT_CONFIG_GLOBAL", (tmp / "gitconfig").c_str(), 1);
  std::printf("%-44s %12s %12s %7s   %s\n", "case", "ours", "git", "ratio", "answer");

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
      Row step{label + ": unpushed, upstream 3 behind", 0, 0, "", ""};
      step.ours = median(
          [&] {
            auto r = open(dir);
            (*r)->loadConfig();
            (*r)->loadRefs();
            ours = countUnpushed(*(*r)->commits, (*r)->upstreamTips(), 20000, (*r)->head).first;
          },
          runs);
      step.git = median(
          [&] {
            run({"git", "-C", dir, "rev-list", "--count", "HEAD", "^origin/main"});
          },
          runs);
      step.ourAnswer = std::to_string(ours);
      step.gitAnswer = capture("git -C '" + dir + "' rev-list --count HEAD ^origin/main");
      print(step);

      // A remote that was never fetched: the whole history counts.
      sh("git -C '" + dir + "' update-ref -d refs/remotes/origin/main");
      Row all{label + ": unpushed, never pushed", 0, 0, "", ""};
      all.ours = median(
          [&] {
            auto r = open(dir);
            (*r)->loadConfig();
            (*r)->loadRefs();
            ours = countUnpushed(*(*r)->commits, (*r)->upstreamTips(), 20000, (*r)->head).first;
          },
          runs);
      all.git = median(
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
      Row head{label + ": head commit", 0, 0, "", ""};
      head.ours = median(
          [&] {
            auto r = open(dir);
            auto c = (*r)->commits->get((*r)->head);
            line = firstLine((*c)->message);
            at = (*c)->committed;
          },
          runs);
      head.git = median([&] { run({"git", "-C", dir, "log", "-1", "--format=%s%n%ct"}); }, runs);
      head.ourAnswer = line + " " + std::to_string(at);
      std::string g = capture("git -C '" + dir + "' log -1 --format=%s%n%ct");
      std::replace(g.begin(), g.end(), '\n', ' ');
      head.gitAnswer = g;
      print(head);
    }
  }

  // The commit graph: the full walk with the graph and, as it was before the graph was read,
  // from the objects alone; then graphs that cover less than the whole history.
  auto never = [&](const std::string& label, const std::string& dir, bool useGraph) {
    int64_t ours = -1;
    bool usedGraph = false;
    Row row{label, 0, 0, "", ""};
    row.ours = median(
        [&] {
          auto r = open(dir);
          (*r)->loadConfig();
          (*r)->loadRefs();
          if (!useGraph) (*r)->commits->dropGraph();
          usedGraph = (*r)->commits->graph() != nullptr;
          auto [n, ok] = countUnpushed(*(*r)->commits, (*r)->upstreamTips(), 20000, (*r)->head);
          ours = ok ? n : -1;
        },
        runs);
    row.git = median(
        [&] {
          run({"git", "-C", dir, "rev-list", "--count", "HEAD", "--not", "--remotes"});
        },
        runs);
    row.ourAnswer = std::to_string(ours);
    if (usedGraph != useGraph) row.ourAnswer += usedGraph ? " (graph read!)" : " (graph not read!)";
    row.gitAnswer = capture("git -C '" + dir + "' rev-list --count HEAD --not --remotes");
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

  fs::remove_all(tmp);
  return 0;
}
