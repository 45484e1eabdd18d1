/*
 * Finds the test program's folder and starts and kills child programs on Linux.
 */
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "games/fixture_test.h"

extern char** environ;

namespace orvane::games::test {

std::string selfDir() {
  char buf[4096];
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return ".";
  // readlink adds no terminating NUL, so the length comes from n.
  std::string p(buf, static_cast<size_t>(n));
  return p.substr(0, p.rfind('/'));
}

std::string exeSuffix() { return ""; }

struct Process::Impl {
  pid_t pid = -1;
};

Process::Process(const std::string& exe) : impl_(new Impl) {
  char* argv[] = {const_cast<char*>(exe.c_str()), nullptr};
  // After a failure the pid's content is unspecified, so it is set back to -1, which pid() then
  // returns as 4294967295.
  if (posix_spawn(&impl_->pid, exe.c_str(), nullptr, nullptr, argv, environ) != 0) impl_->pid = -1;
}

Process::~Process() {
  if (impl_->pid > 0) {
    ::kill(impl_->pid, SIGKILL);
    // Waiting reaps the killed child, which would otherwise remain a zombie.
    int st = 0;
    ::waitpid(impl_->pid, &st, 0);
  }
  delete impl_;
}

bool Process::started() const { return impl_->pid > 0; }
uint32_t Process::pid() const { return static_cast<uint32_t>(impl_->pid); }

}  // namespace orvane::games::test
