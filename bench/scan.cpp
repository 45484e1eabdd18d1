// Times one whole scan against running git in each working copy it reports
// (`git status --porcelain -uall` and `git rev-list --count HEAD --not --remotes`), and one
// large working copy's change count against one `git status`, and the same for a copy full of
// untracked files. The corpus is made by git:
// 50 working copies from 3 to 20,000 files, some with thousands of commits (fast-import),
// some with changes, ignored build folders and untracked files. Then a real tree: 30,000 files
// copied from this machine's headers, documentation and libraries, committed in a few commits
// and changed, warm and, with --cold, cold: that empties the page cache of the whole machine,
// so it is only done when asked.
// Usage: bench_scan [--cold] [corpus folder] [runs]
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "base/scoped_handle.h"
#include "measure.h"
#include "repos/dirty.h"
#include "repos/read.h"
#include "repos/scanner.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;
using namespace orvane;

constexpr const char* kCorpusVersion = "3";

int sh(const std::string& cmd) {
  int rc = std::system(cmd.c_str());
  if (rc != 0) std::fprintf(stderr, "bench_scan: failed (%d): %s\n", rc, cmd.c_str());
  return rc;
}

std::string q(const std::string& s) { return "'" + s + "'"; }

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

// The number of lines a command prints: git status --porcelain prints one per change.
int64_t lines(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  int p[2];
  if (pipe(p) != 0) return -1;
  base::ScopedFD readEnd(p[0]), writeEnd(p[1]);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, p[1], 1);
  posix_spawn_file_actions_addclose(&fa, p[0]);
  pid_t pid;
  int64_t n = -1;
  if (posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ) == 0) {
    writeEnd.Reset();  // the child's copy is then the last, so the reads end with it
    n = 0;
    char buf[8192];
    for (ssize_t k; (k = read(readEnd.Get(), buf, sizeof buf)) > 0;)
      n += std::count(buf, buf + k, '\n');
    int st;
    waitpid(pid, &st, 0);
    if (!WIFEXITED(st) || WEXITSTATUS(st) != 0) n = -1;
  }
  posix_spawn_file_actions_destroy(&fa);
  return n;
}

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

struct Timing {
  double wall = 0;  // seconds, medians
  double cpu = 0;
};

// The median wall and CPU times of a and b, run in alternating blocks of `block` runs: a busy
// machine weighs on both alike, and neither runs right after the other each time (git's
// threads would leave the file system's caches on other processors). prepare, when given, runs
// before every timed run, outside the Timing.
std::pair<Timing, Timing> race(const std::function<void()>& a, const std::function<void()>& b,
                               int runs, int block, const std::function<void()>& prepare = {}) {
  std::vector<double> wa, wb, ca, cb;
  auto time = [&prepare](const std::function<void()>& f, std::vector<double>& wall,
                         std::vector<double>& cpu, int n) {
    for (int i = 0; i < n; ++i) {
      if (prepare) prepare();
      double c0 = bench::CPUSeconds();
      auto start = Clock::now();
      f();
      wall.push_back(seconds(Clock::now() - start));
      cpu.push_back(bench::CPUSeconds() - c0);
    }
  };
  for (int done = 0; done < runs; done += block) {
    time(a, wa, ca, std::min(block, runs - done));
    time(b, wb, cb, std::min(block, runs - done));
  }
  return {{bench::Median(wa), bench::Median(ca)}, {bench::Median(wb), bench::Median(cb)}};
}

// One working copy's count against git status: times, then the two answers, which must agree.
void countRow(const std::string& title, const std::string& dir, int runs, int block,
              const char* aim, const std::function<void()>& prepare = {}) {
  std::optional<int64_t> n;
  auto count = [&] {
    n = repos::countDirty(base::Context::Background(), dir, dir + "/.git", false, false,
                          repos::Limits{});
  };
  auto status = [&] { run({"git", "-C", dir, "status", "--porcelain", "-uall"}); };
  if (!prepare) {
    count();
    status();
  }
  auto [tCount, tStatus] = race(count, status, runs, block, prepare);
  int64_t want = lines({"git", "-C", dir, "status", "--porcelain", "-uall"});
  std::printf("%s (%lld changes; git: %lld)\n", title.c_str(), (long long)n.value_or(-1),
              (long long)want);
  std::printf("%-34s %10.1f %10.1f\n", "count", tCount.wall * 1000, tCount.cpu * 1000);
  std::printf("%-34s %10.1f %10.1f\n", "git status --porcelain -uall", tStatus.wall * 1000,
              tStatus.cpu * 1000);
  std::printf("%-34s %10.3f %10.3f%s\n", "ratio count/git", tCount.wall / tStatus.wall,
              tCount.cpu / tStatus.cpu, aim);
  if (n.value_or(-1) != want) {
    std::fprintf(stderr, "bench_scan: %s: the count (%lld) is not git's (%lld)\n", dir.c_str(),
                 (long long)n.value_or(-1), (long long)want);
    std::exit(1);
  }
}

// The least a change count can do without help from the system (an index extension or a file
// monitor): list every folder and stat every entry in it, relative to the folder, in one thread.
// Nothing is compared or sorted; the count's floor, to set its figure against git's.
int64_t listAndStat(int parent, const char* name, bool top) {
  int fd = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return 0;
  int64_t n = 0;
  alignas(8) char buf[32 * 1024];
  for (ssize_t got; (got = ::getdents64(fd, buf, sizeof buf)) > 0;) {
    for (ssize_t off = 0; off < got;) {
      const auto* d = reinterpret_cast<const struct dirent64*>(buf + off);
      off += d->d_reclen;
      const char* e = d->d_name;
      if (e[0] == '.' && (e[1] == 0 || (e[1] == '.' && e[2] == 0))) continue;
      if (top && std::strcmp(e, ".git") == 0) continue;
      if (d->d_type == DT_DIR) {
        n += listAndStat(fd, e, false);
        continue;
      }
      struct statx sx;
      n += ::statx(fd, e, AT_SYMLINK_NOFOLLOW, STATX_TYPE | STATX_SIZE | STATX_MTIME, &sx) == 0;
    }
  }
  ::close(fd);
  return n;
}

struct spec {
  std::string name;
  int files;
  int commits;
  bool dirty;
  int upstreamBehind;  // -1: a remote without tracking references (the whole history counts)
};

// The files of a working copy: folders of 20 files, three levels deep, a few hundred bytes each.
std::vector<std::string> paths(int files) {
  std::vector<std::string> out;
  for (int i = 0; i < files; ++i) {
    int leaf = i / 20;
    char p[128];
    std::snprintf(p, sizeof p, "src/m%02d/s%02d/l%03d/file%05d.txt", leaf / 400, (leaf / 20) % 20,
                  leaf % 20, i);
    out.push_back(files < 20 ? "file" + std::to_string(i) + ".txt" : p);
  }
  return out;
}

std::string content(int i, int version) {
  std::string s = "file " + std::to_string(i) + " version " + std::to_string(version) + "\n";
  for (int k = 0; k < 6; ++k)
    s += "a line of text that makes the file look like source code, more or less\n";
  return s;
}

// One working copy made with fast-import: a first commit with every file, then commits that
// each change one file; then checked out, and changed when asked.
void make(const std::string& dir, const spec& s) {
  sh("git init -q -b main " + q(dir));
  std::string stream = dir + ".fi";
  {
    std::ofstream f(stream, std::ios::binary);
    auto ps = paths(s.files);
    long t = 1600000000L;
    auto data = [&](const std::string& d) { f << "data " << d.size() << "\n" << d << "\n"; };
    for (int c = 1; c <= s.commits; ++c) {
      t += 60;
      f << "commit refs/heads/main\n";
      f << "author Ada <ada@example.com> " << t << " +0000\ncommitter Ada <ada@example.com> " << t
        << " +0000\n";
      data("commit " + std::to_string(c) + " of " + s.name + "\n");
      if (c == 1) {
        f << "M 100644 inline .gitignore\n";
        data("build/\n*.o\n*.log\n");
        for (size_t i = 0; i < ps.size(); ++i) {
          f << "M 100644 inline " << ps[i] << "\n";
          data(content(static_cast<int>(i), 1));
        }
      } else {
        size_t i = static_cast<size_t>(c) % ps.size();
        f << "M 100644 inline " << ps[i] << "\n";
        data(content(static_cast<int>(i), c));
      }
    }
  }
  sh("git -C " + q(dir) + " fast-import --quiet < " + q(stream));
  fs::remove(stream);
  sh("git -C " + q(dir) + " reset -q --hard main");
  sh("git -C " + q(dir) + " remote add origin git@github.com:owner/" + s.name + ".git");
  if (s.upstreamBehind >= 0) {
    int behind = std::min(s.upstreamBehind, s.commits - 1);
    sh("git -C " + q(dir) + " update-ref refs/remotes/origin/main main~" + std::to_string(behind));
    sh("git -C " + q(dir) + " config branch.main.remote origin");
    sh("git -C " + q(dir) + " config branch.main.merge refs/heads/main");
  }
  // An ignored build folder: never entered by either side.
  fs::create_directories(dir + "/build/obj");
  for (int i = 0; i < std::min(s.files, 500); ++i)
    std::ofstream(dir + "/build/obj/o" + std::to_string(i) + ".o") << i;
  if (s.dirty) {
    auto ps = paths(s.files);
    for (size_t i = 0; i < ps.size(); i += std::max<size_t>(1, ps.size() / 5)) {
      std::ofstream(dir + "/" + ps[i], std::ios::app) << "an uncommitted line\n";
    }
    fs::remove(dir + "/" + ps.back());
    fs::create_directories(dir + "/notes/drafts");
    for (int i = 0; i < 8; ++i)
      std::ofstream(dir + "/notes/drafts/d" + std::to_string(i) + ".md") << i;
    std::ofstream(dir + "/scratch.txt") << "x";
    std::ofstream(dir + "/debug.log") << "ignored";
  }
}

std::vector<spec> corpus() {
  std::vector<spec> out;
  auto add = [&](const std::string& kind, int n, int files, int commits, int everyDirty,
                 int behind) {
    for (int i = 0; i < n; ++i) {
      out.push_back({kind + std::to_string(i), files, commits,
                     everyDirty > 0 && i % everyDirty == 0, i % 2 ? -1 : behind});
    }
  };
  add("tiny", 20, 3, 5, 3, 1);
  add("small", 14, 100, 30, 3, 2);
  add("medium", 8, 1000, 50, 2, 3);
  add("history", 4, 300, 3000, 2, 10);  // thousands of commits
  add("large", 2, 5000, 200, 2, 5);
  add("huge", 2, 20000, 100, 2, 4);
  return out;
}

// Where each working copy goes: below a few plain folders, as projects lie in a home folder.
std::string place(const std::string& root, size_t i, const std::string& name) {
  static const char* const groups[] = {"work/projects", "src", "code/client",
                                       "Documents/old/experiments"};
  return root + "/" + groups[i % 4] + "/" + name;
}

// A real tree: 30,000 files (headers, documentation, libraries) copied from this machine,
// committed in three commits, the later ones changing and removing earlier files, then
// changed in the working copy: edits, deletions, untracked and ignored files.
constexpr int kRealFiles = 30000;

void makeReal(const std::string& dir) {
  fs::remove_all(dir);
  fs::create_directories(dir);
  const std::string list = dir + ".list";
  sh("find /usr/include /usr/lib/python3 /usr/share/doc /usr/share/perl5 \\( -type f -o -type l "
     "\\) 2>/dev/null | grep -v '\\.bench-tmp$' | LC_ALL=C sort | head -n " +
     std::to_string(kRealFiles) + " | sed 's#^/##' > " + q(list));
  sh("tar -C / --no-recursion --verbatim-files-from -T " + q(list) + " -cf - | tar -C " + q(dir) +
     " -xf -");
  std::vector<std::string> ps;
  {
    std::ifstream in(list);
    for (std::string line; std::getline(in, line);) ps.push_back(line);
  }
  fs::remove(list);
  auto regular = [&](size_t i) {
    return fs::is_regular_file(fs::symlink_status(dir + "/" + ps[i]));
  };
  auto edit = [&](size_t i, const char* what) {
    if (regular(i)) std::ofstream(dir + "/" + ps[i], std::ios::app) << what << "\n";
  };
  const std::string git = "git -c gc.auto=0 --literal-pathspecs -C " + q(dir) + " ";
  auto commit = [&](size_t from, size_t to, const std::string& msg) {
    const std::string part = dir + ".part";
    {
      std::ofstream out(part);
      for (size_t i = from; i < to; ++i) out << ps[i] << "\n";
    }
    sh(git + "add -f --pathspec-from-file=" + q(part));
    fs::remove(part);
    sh(git + "commit -q -a -m " + q(msg));
  };
  sh("git init -q -b main " + q(dir));
  std::ofstream(dir + "/.gitignore") << "build/\n*.bench-tmp\n";
  sh(git + "add .gitignore");
  const size_t half = ps.size() / 2, most = ps.size() * 4 / 5;
  commit(0, half, "the first half");
  for (size_t i = 3; i < half; i += 100) edit(i, "changed in the second commit");
  commit(half, most, "more, and changes to the first half");
  for (size_t i = 11; i < half; i += 1500) {
    if (regular(i)) sh(git + "rm -q " + q(ps[i]));
  }
  commit(most, ps.size(), "the rest, and some files gone");
  // The working copy's changes.
  for (size_t i = 5; i < ps.size(); i += 500) edit(i, "an uncommitted line");
  for (size_t i = 7 + half; i < ps.size(); i += 2000) fs::remove(dir + "/" + ps[i]);
  fs::create_directories(dir + "/notes/drafts");
  for (int i = 0; i < 10; ++i) std::ofstream(dir + "/notes/drafts/d" + std::to_string(i)) << i;
  for (size_t i = 9; i < ps.size(); i += 3000) {
    std::string d = fs::path(dir + "/" + ps[i]).parent_path().string();
    std::ofstream(d + "/untracked.txt") << i;
    std::ofstream(d + "/scratch.bench-tmp") << i;
  }
  fs::create_directories(dir + "/build/obj");
  for (int i = 0; i < 50; ++i) std::ofstream(dir + "/build/obj/o" + std::to_string(i)) << i;
}

// Empties the page cache, dentries and inodes (needs root); false when not allowed.
bool dropCaches() {
  sync();
  base::ScopedFD fd(open("/proc/sys/vm/drop_caches", O_WRONLY | O_CLOEXEC));
  return fd && write(fd.Get(), "3", 1) == 1;
}

}  // namespace

int main(int argc, char** argv) {
  bool cold = false;
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--cold") {
      cold = true;
    } else if (a.starts_with("-")) {
      std::fprintf(stderr, "usage: bench_scan [--cold] [CORPUS-FOLDER [RUNS]]\n");
      return 2;
    } else {
      args.push_back(a);
    }
  }
  std::string root =
      args.size() > 0 ? args[0] : (fs::temp_directory_path() / "orvane-bench-scan").string();
  int runs = args.size() > 1 ? std::max(1, std::atoi(args[1].c_str())) : 5;
  setenv("GIT_CONFIG_NOSYSTEM", "1", 1);
  setenv("GIT_CONFIG_GLOBAL", "/dev/null", 1);
  setenv("GIT_AUTHOR_NAME", "Ada", 1);
  setenv("GIT_AUTHOR_EMAIL", "ada@example.com", 1);
  setenv("GIT_COMMITTER_NAME", "Ada", 1);
  setenv("GIT_COMMITTER_EMAIL", "ada@example.com", 1);

  auto specs = corpus();
  std::string marker = root + "/.corpus-" + kCorpusVersion;
  // The corpus folders are emptied before they are made: never one this program did not make.
  for (auto [dir, made] :
       {std::pair{root, std::string()}, std::pair{root + "-untracked", root + "-untracked/.made"},
        std::pair{root + "-real", root + "-real.made"}}) {
    std::error_code ec;
    bool ours =
        !fs::exists(dir, ec) || fs::is_empty(dir, ec) || (!made.empty() && fs::exists(made, ec));
    for (fs::directory_iterator it(dir, ec), end; !ours && !ec && it != end; it.increment(ec))
      ours = made.empty() && it->path().filename().string().starts_with(".corpus-");
    if (!ours) {
      std::fprintf(stderr, "bench_scan: %s holds files that are not a corpus of this program\n",
                   dir.c_str());
      return 2;
    }
  }
  if (!fs::exists(marker)) {
    std::fprintf(stderr, "bench_scan: making the corpus in %s ...\n", root.c_str());
    auto start = Clock::now();
    fs::remove_all(root);
    for (size_t i = 0; i < specs.size(); ++i) {
      fs::create_directories(fs::path(place(root, i, specs[i].name)).parent_path());
      make(place(root, i, specs[i].name), specs[i]);
    }
    // Plain folders beside the projects: the walk must go through them.
    for (int i = 0; i < 300; ++i) {
      std::string d =
          root + "/Documents/misc/f" + std::to_string(i % 30) + "/g" + std::to_string(i);
      fs::create_directories(d);
      std::ofstream(d + "/note.txt") << i;
    }
    std::ofstream(marker) << "made\n";
    std::fprintf(stderr, "bench_scan: corpus made in %.1fs\n", seconds(Clock::now() - start));
  }

  int64_t files = 0;
  for (const auto& s : specs) files += s.files;
  repos::Scanner scanner = repos::NewScanner({{root, 6}});
  size_t reported = 0;
  int64_t changes = 0;
  auto scan = [&] {
    auto r = scanner.Scan(base::Context::Background());
    if (!r.ok()) {
      std::fprintf(stderr, "bench_scan: scan failed: %s\n", r.error().Message().c_str());
      std::exit(1);
    }
    reported = r->size();
    changes = 0;
    for (const auto& repo : *r) changes += repo.Dirty.value_or(0);
  };
  std::vector<std::string> dirs;
  for (size_t i = 0; i < specs.size(); ++i) dirs.push_back(place(root, i, specs[i].name));
  auto gitAll = [&] {
    for (const auto& d : dirs) {
      run({"git", "-C", d, "status", "--porcelain", "-uall"});
      run({"git", "-C", d, "rev-list", "--count", "HEAD", "--not", "--remotes"});
    }
  };

  // Warm the caches, and let git refresh its indexes once, so that neither side pays for
  // the corpus having just been written.
  gitAll();
  scan();

  auto [tScan, tGit] = race(scan, gitAll, runs, 1);
  std::printf(
      "corpus: %zu working copies, %lld tracked files; scan reported %zu with %lld changes\n",
      specs.size(), (long long)files, reported, (long long)changes);
  std::printf("%-34s %10s %10s\n", "", "wall ms", "CPU ms");
  std::printf("%-34s %10.1f %10.1f\n", "whole scan", tScan.wall * 1000, tScan.cpu * 1000);
  std::printf("%-34s %10.1f %10.1f\n", "git, every copy (status + rev-list)", tGit.wall * 1000,
              tGit.cpu * 1000);
  std::printf("%-34s %10.3f %10.3f  (aim: at most 0.5)\n", "ratio scan/git", tScan.wall / tGit.wall,
              tScan.cpu / tGit.cpu);

  // One large working copy: the change count alone against one git status.
  std::string huge;
  for (size_t i = 0; i < specs.size(); ++i) {
    if (specs[i].name == "huge0") huge = dirs[i];
  }
  countRow("one copy of 20,000 files", huge, runs * 4, 5,
           "  (aim: wall at most 1.2, CPU at most 1.0)");
  {
    int64_t statted = 0;
    auto floor = [&] { statted = listAndStat(AT_FDCWD, huge.c_str(), true); };
    auto status = [&] { run({"git", "-C", huge, "status", "--porcelain", "-uall"}); };
    auto [tFloor, tStatus] = race(floor, status, runs * 4, 5);
    std::printf("the same copy, its system calls alone (%lld files listed and stat'ed)\n",
                (long long)statted);
    std::printf("%-34s %10.1f %10.1f\n", "open, list, stat each file", tFloor.wall * 1000,
                tFloor.cpu * 1000);
    std::printf("%-34s %10.1f %10.1f\n", "git status --porcelain -uall", tStatus.wall * 1000,
                tStatus.cpu * 1000);
    std::printf("%-34s %10.3f %10.3f\n", "ratio floor/git", tFloor.wall / tStatus.wall,
                tFloor.cpu / tStatus.cpu);
  }

  // Untracked files by the thousand (an unignored vendor or output folder): their names alone
  // decide them, so the count must not pay a look-up for each. Kept beside the corpus, not in
  // it, so the whole-scan row stays comparable.
  std::string untracked = root + "-untracked";
  if (!fs::exists(untracked + "/.made")) {
    fs::remove_all(untracked);
    make(untracked, {"untracked", 2000, 1, false, -1});
    for (int d = 0; d < 100; ++d) {
      std::string sub = untracked + "/vendor/d" + std::to_string(d);
      fs::create_directories(sub);
      for (int i = 0; i < 100; ++i) std::ofstream(sub + "/g" + std::to_string(i) + ".js") << i;
    }
    std::ofstream(untracked + "/.git/info/exclude", std::ios::app) << "/.made\n";
    std::ofstream(untracked + "/.made") << "made\n";
  }
  countRow("one copy of 2,000 tracked and 10,000 untracked files", untracked, runs * 4, 5, "");

  std::string real = root + "-real";
  if (!fs::exists(real + ".made")) {
    std::fprintf(stderr, "bench_scan: copying a real tree to %s ...\n", real.c_str());
    auto start = Clock::now();
    makeReal(real);
    std::ofstream(real + ".made") << "made\n";
    std::fprintf(stderr, "bench_scan: real tree made in %.1fs\n", seconds(Clock::now() - start));
  }
  // git refreshes the index it has just written; the count never writes one.
  run({"git", "-C", real, "status", "--porcelain", "-uall"});
  countRow("a real tree of 30,000 files, 3 commits", real, runs * 2, 3, "");
  // Cold: every run starts with empty caches, so the disk's speed counts.
  if (!cold) {
    std::printf(
        "cold page cache: not measured (--cold drops the page cache of the whole machine)\n");
  } else if (dropCaches()) {
    std::printf(
        "cold page cache: --cold given, writing /proc/sys/vm/drop_caches before every timed run "
        "(the whole machine's page cache, dentries and inodes)\n");
    countRow("the same, cold page cache, dentries and inodes", real, std::max(3, runs / 2), 1, "",
             [] { dropCaches(); });
  } else {
    std::printf(
        "cold page cache: cannot be measured here (writing /proc/sys/vm/drop_caches needs root; "
        "posix_fadvise drops file data only, not the inodes and folder entries a count reads)\n");
  }
  return 0;
}
