// Programs and power actions against the fake recorder put first (and only) on PATH, so that no
// real systemctl or loginctl can ever be reached; input without a display.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#include "remote/remote_internal.h"
#include "remote/system.h"

namespace orvane::remote {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Sets or unsets one environment variable for the life of the object and restores the earlier
// state at its end. A variable that was unset is kept as nullopt, apart from one set to an empty
// text, so that restoring removes it again.
struct envVar {
  std::string name;
  std::optional<std::string> old;
  envVar(const char* n, const std::optional<std::string>& v) : name(n) {
    // The old value is copied before set runs, because the pointer from getenv may no longer hold
    // once setenv or unsetenv has changed the variable.
    if (const char* o = getenv(n)) old = o;
    set(v);
  }
  ~envVar() { set(old); }
  void set(const std::optional<std::string>& v) {
    if (v)
      setenv(name.c_str(), v->c_str(), 1);
    else
      unsetenv(name.c_str());
  }
};

// A fresh folder holding links to the fake recorder under the names given, the only folder on
// PATH; the fake's lines go to the file log.
struct Fakes {
  fs::path dir;
  fs::path log;
  // Declared after dir and log, from which their values are built. They are restored only after
  // the destructor's body has removed the folder. exitVar and errVar start unset, and their
  // destructors also undo what a test sets on those names with plain setenv.
  envVar path, logVar, exitVar, errVar;
  // An empty list still makes the bin folder, so PATH then names a folder in which no program can
  // be found.
  explicit Fakes(std::initializer_list<const char*> names)
      : dir(fs::temp_directory_path() /
            ("orvane-system-" + std::to_string(std::random_device{}()))),
        log(dir / "log"),
        path("PATH", (dir / "bin").string()),
        logVar("ORVANE_FAKE_LOG", log.string()),
        exitVar("ORVANE_FAKE_EXIT", std::nullopt),
        errVar("ORVANE_FAKE_STDERR", std::nullopt) {
    fs::create_directories(dir / "bin");
    for (const char* n : names) fs::create_symlink(recorder(), dir / "bin" / n);
  }
  ~Fakes() {
    std::error_code ec;
    // The error_code form keeps a failed removal from throwing out of a destructor.
    fs::remove_all(dir, ec);
  }
  static fs::path recorder() { return fs::path(ORVANE_TEST_BIN_DIR) / "fake-recorder"; }
  // Before a program has written its first line there is no log file, and the result is then an
  // empty text.
  std::string lines() const {
    std::ifstream in(log);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  // For programs that are not waited for: the recorded lines once there are n of them.
  std::string waitLines(size_t n) const {
    // Polls for about ten seconds at most. Line ends are counted, so a last line still being
    // written is not taken for a finished one. When time runs out, the text so far is returned,
    // and the caller's comparison fails showing what did arrive.
    for (int i = 0; i < 1000; i++) {
      std::string s = lines();
      if (size_t(std::count(s.begin(), s.end(), '\n')) >= n) return s;
      std::this_thread::sleep_for(10ms);
    }
    return lines();
  }
};

TEST(LinuxSystem, PowerRunsLoginctlAndSystemctlAndChecksTheirExit) {
  Fakes f({"systemctl", "loginctl"});
  auto sys = NewSystem();
  EXPECT_TRUE(sys->Caps().Power);
  const std::string cwd = fs::current_path().string();
  const struct {
    const char* action;
    const char* line;
  } cases[] = {
      {"lock", "loginctl\tlock-session"},
      {"sleep", "systemctl\tsuspend"},
      {"restart", "systemctl\treboot"},
      {"shutdown", "systemctl\tpoweroff"},
  };
  std::string want;
  // The log is read right after these calls without polling, so the test also relies on Power
  // returning only once the program has written its line.
  for (const auto& c : cases) {
    EXPECT_FALSE(sys->Power(c.action)) << c.action;
    want += cwd + "\t" + c.line + "\n";
  }
  EXPECT_EQ(f.lines(), want);

  // Action names match exactly, including case, and systemctl's own word "reboot" is not one of
  // them. The log compared again below shows that none of these started a program.
  for (const char* unknown : {"", "hibernate", "Lock", "reboot"})
    EXPECT_EQ(sys->Power(unknown), errUnavailable());
  EXPECT_EQ(f.lines(), want);

  // From here the recorder fails and writes to its error output. The message has to carry the
  // command, the exit code and that text.
  setenv("ORVANE_FAKE_EXIT", "1", 1);
  setenv("ORVANE_FAKE_STDERR", "Call to Suspend failed: Access denied", 1);
  base::Error e = sys->Power("sleep");
  ASSERT_TRUE(e);
  EXPECT_EQ(e.Message(),
            "systemctl suspend ended with exit code 1 (Call to Suspend failed: Access denied)");
}

// With nothing on PATH the capability is off, yet a call to Power still tries and names the
// program that could not be started.
TEST(LinuxSystem, PowerWithoutSystemd) {
  Fakes f({});
  auto sys = NewSystem();
  EXPECT_FALSE(sys->Caps().Power);
  base::Error e = sys->Power("lock");
  ASSERT_TRUE(e);
  EXPECT_EQ(e.Message(), "starting loginctl: no such file or directory");
}

TEST(LinuxSystem, OpenStartsTheProgramInItsFolderWithoutAShell) {
  Fakes f({"xdg-open"});
  std::vector<std::string> logged;
  auto sys = NewSystem([&](std::string_view l) { logged.emplace_back(l); });
  const fs::path folder = f.dir / "my apps" / "tool";
  fs::create_directories(folder);
  fs::copy_file(Fakes::recorder(), folder / "tool");
  const std::string pwned = (f.dir / "pwned").string();
  // Text that a shell would split, expand or drop. The recorder separates arguments with tabs, so
  // the empty second one must show as two tabs in a row.
  const std::vector<std::string> args{"a b", "", "$(touch " + pwned + ")", "--x", "it's;|&"};
  ASSERT_FALSE(sys->Open((folder / "tool").string(), args));
  // want is kept without its last line end. Each later step adds a line end and its own line, and
  // each comparison supplies the closing one.
  std::string want = folder.string() + "\ttool";
  for (const auto& a : args) want += "\t" + a;
  EXPECT_EQ(f.waitLines(1), want + "\n");

  // A name without a folder is looked up on PATH and starts where the agent is.
  fs::copy_file(Fakes::recorder(), f.dir / "bin" / "listed");
  ASSERT_FALSE(sys->Open("listed", {"x"}));
  want += "\n" + fs::current_path().string() + "\tlisted\tx";
  EXPECT_EQ(f.waitLines(2), want + "\n");

  // Addresses, documents and folders go to xdg-open as its one argument; the log says that
  // their arguments were not passed. Nothing waits for the programs started, so each is awaited
  // before the next.
  std::ofstream(f.dir / "notes.txt") << "text";
  // Two lines are in the log by now; n rises by one with each program started, so that waitLines
  // knows how many to wait for.
  size_t n = 2;
  const std::vector<std::string> targets{"steam://rungameid/570", "https://example.com/?a=1&b=$(x)",
                                         (f.dir / "notes.txt").string(), folder.string()};
  for (const std::string& target : targets) {
    ASSERT_FALSE(sys->Open(target, {"ignored"})) << target;
    want += "\n" + fs::current_path().string() + "\txdg-open\t" + target;
    EXPECT_EQ(f.waitLines(++n), want + "\n");
  }
  ASSERT_FALSE(sys->Open(targets[0], {}));
  want += "\n" + fs::current_path().string() + "\txdg-open\t" + targets[0];
  EXPECT_EQ(f.waitLines(++n), want + "\n");
  ASSERT_FALSE(sys->Open(targets[2], {"a", "b"}));
  want += "\n" + fs::current_path().string() + "\txdg-open\t" + targets[2];
  EXPECT_EQ(f.waitLines(++n), want + "\n");
  // Four lines with the singular "1 argument", then one with the plural. The call with an empty
  // list in between must have logged nothing, or this comparison fails.
  std::vector<std::string> wantLogged;
  for (const auto& t : targets)
    wantLogged.push_back("remote: " + t +
                         " opens with xdg-open, which takes no arguments: 1 argument not passed");
  wantLogged.push_back("remote: " + targets[2] +
                       " opens with xdg-open, which takes no arguments: 2 arguments not passed");
  EXPECT_EQ(logged, wantLogged);
  EXPECT_FALSE(fs::exists(pwned));
}

// A relative path with a folder part is the agent's working folder's, although the program
// starts in its own folder.
TEST(LinuxSystem, OpenResolvesARelativeProgramAgainstTheWorkingFolder) {
  Fakes f({});
  auto sys = NewSystem();
  fs::create_directories(f.dir / "tools" / "sub");
  fs::copy_file(Fakes::recorder(), f.dir / "tools" / "rec");
  fs::copy_file(Fakes::recorder(), f.dir / "tools" / "sub" / "rec2");
  const fs::path before = fs::current_path();
  // The working folder belongs to the whole process. Results are therefore only collected until it
  // is set back, and asserted afterwards: a failing ASSERT returns at once and would leave later
  // tests in a folder that is being removed.
  fs::current_path(f.dir);
  base::Error e1 = sys->Open("./tools/rec", {"one"});
  // Waiting here keeps the two programs from writing in the wrong order; the text itself is not
  // compared, since got2 holds both lines.
  std::string got1 = f.waitLines(1);
  base::Error e2 = sys->Open("tools/sub/rec2", {});
  std::string got2 = f.waitLines(2);
  fs::current_path(before);
  ASSERT_FALSE(e1) << e1.Message();
  ASSERT_FALSE(e2) << e2.Message();
  // A process reads its working folder with symbolic links resolved, so the expected path must be
  // resolved too in case the temporary folder lies behind one.
  const std::string dir = fs::canonical(f.dir).string();
  EXPECT_EQ(got2, dir + "/tools\trec\tone\n" + dir + "/tools/sub\trec2\n");
}

TEST(LinuxSystem, OpenFailures) {
  Fakes f({});
  auto sys = NewSystem();
  const std::string missing = (f.dir / "gone" / "app").string();
  base::Error e = sys->Open(missing, {});
  ASSERT_TRUE(e);
  EXPECT_EQ(e.Message(), "could not open it: starting " + missing + ": no such file or directory");
  EXPECT_TRUE(sys->Open("steam://rungameid/570", {}));  // no xdg-open here
  // The explicit length keeps the NUL and the "x" after it. Cut at the NUL, the text would be the
  // plain path "/bin/true", and the call could succeed.
  EXPECT_EQ(sys->Open(std::string("/bin/true\0x", 11), {}).Message(), "text holds a NUL character");
  EXPECT_EQ(sys->Open("/bin/true", {std::string("a\0b", 3)}).Message(),
            "text holds a NUL character");
  // Launch stays true although xdg-open is missing and the address above could not be opened.
  EXPECT_TRUE(sys->Caps().Launch);
}

TEST(LinuxSystem, Exists) {
  Fakes f({});
  auto sys = NewSystem();
  std::ofstream(f.dir / "file") << "x";
  EXPECT_TRUE(sys->Exists((f.dir / "file").string()));
  EXPECT_TRUE(sys->Exists(f.dir.string()));
  EXPECT_FALSE(sys->Exists((f.dir / "nothing").string()));
  EXPECT_FALSE(sys->Exists(""));
  // Cut at its NUL this would be "/", which exists, so false shows that the whole text counts.
  EXPECT_FALSE(sys->Exists(std::string("/\0x", 3)));
}

TEST(LinuxSystem, NoDisplayMeansNoInput) {
  // Unset before the system is made and restored after it is gone, so the result does not depend
  // on the desktop the tests run on.
  envVar display("DISPLAY", std::nullopt);
  auto sys = NewSystem();
  remote::Caps c = sys->Caps();
  EXPECT_EQ(c.OS, "linux");
  EXPECT_FALSE(c.Input);
  EXPECT_FALSE(c.Media);
  EXPECT_TRUE(c.Launch);
  EXPECT_EQ(sys->Key("enter"), errUnavailable());
  EXPECT_EQ(sys->Media("mute"), errUnavailable());
  EXPECT_EQ(sys->SetVolume(40), errUnavailable());
  EXPECT_EQ(sys->MouseMove(1, 1), errUnavailable());
  EXPECT_EQ(sys->MouseButton("l", true), errUnavailable());
  EXPECT_EQ(sys->Scroll(0, 120), errUnavailable());
  EXPECT_EQ(sys->TypeText("a"), errUnavailable());
  // Nothing to do needs no display.
  EXPECT_FALSE(sys->Scroll(0, 0));
  EXPECT_FALSE(sys->TypeText(""));
}

}  // namespace
}  // namespace orvane::remote
