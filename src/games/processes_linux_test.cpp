#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <csignal>
#include <string>

#include "base/files.h"
#include "base/scoped_handle.h"
#include "games/processes_internal.h"

namespace orvane::games {
namespace {

// A child that takes each name it reads from the pipe as its own and answers with one byte.
class RenamingChild {
 public:
  RenamingChild() {
    int names[2], acks[2];
    if (::pipe(names) != 0) return;
    if (::pipe(acks) != 0) {
      ::close(names[0]);  // no owner yet: the pipe pair is only half made
      ::close(names[1]);
      return;
    }
    base::ScopedFD namesIn(names[0]), namesOut(names[1]), acksIn(acks[0]), acksOut(acks[1]);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      namesOut.Reset();  // else its own copy keeps the input open for ever
      acksIn.Reset();
      char name[16];
      for (;;) {
        ssize_t n = ::read(namesIn.Get(), name, sizeof name - 1);
        if (n <= 0) ::_exit(0);
        name[n] = '\0';
        ::prctl(PR_SET_NAME, name);
        if (::write(acksOut.Get(), "k", 1) != 1) ::_exit(1);
      }
    }
    to_ = std::move(namesOut);
    from_ = std::move(acksIn);
  }
  ~RenamingChild() {
    if (pid_ <= 0) return;
    to_.Reset();  // the child ends at the end of its input
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  bool Started() const { return pid_ > 0; }
  uint32_t Pid() const { return static_cast<uint32_t>(pid_); }
  bool Rename(const std::string& name) {
    char ack;
    return ::write(to_.Get(), name.data(), name.size()) == ssize_t(name.size()) &&
           ::read(from_.Get(), &ack, 1) == 1;
  }

 private:
  pid_t pid_ = -1;
  base::ScopedFD to_, from_;
};

// A process chooses its own name, line feeds and parentheses included; its start time must read
// the same whatever it is called, or the guard against reused ids would be blind to it.
TEST(LinuxProcesses, StartTimeWhateverTheProcessCallsItself) {
  RenamingChild child;
  ASSERT_TRUE(child.Started());
  const uint64_t started = processStart(child.Pid());
  ASSERT_NE(started, 0u);
  const char* names[] = {"plain", "two\nlines", "x) R 1 2 3\n4", "))\n((", "\n", ")"};
  for (const char* name : names) {
    ASSERT_TRUE(child.Rename(name));
    auto comm = base::ReadFileHead("/proc/" + std::to_string(child.Pid()) + "/comm", 64);
    ASSERT_TRUE(comm.ok()) << comm.error().Message();
    ASSERT_EQ(*comm, std::string(name) + "\n");  // the system took the name as given
    EXPECT_EQ(processStart(child.Pid()), started) << name;
  }
}

}  // namespace
}  // namespace orvane::games
