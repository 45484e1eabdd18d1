#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <vector>

#include "base/files.h"
#include "main/linux.h"

extern char** environ;

namespace orvane::main {

namespace {
// Children are reaped at the next open, so a finished xdg-open does not linger as a zombie.
std::mutex childrenMu;
std::vector<pid_t> children;

void reapFinished() {
  std::lock_guard lk(childrenMu);
  std::erase_if(children, [](pid_t p) { return waitpid(p, nullptr, WNOHANG) != 0; });
}
}  // namespace

base::Error openURL(const std::string& url) {
  reapFinished();
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // The entry blocks its stop signals for sigwait; the child gets ordinary ones.
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGINT);
  sigaddset(&defaults, SIGTERM);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  std::string prog = "xdg-open";
  std::string arg = url;
  char* argv[] = {prog.data(), arg.data(), nullptr};
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, "xdg-open", nullptr, &attr, argv, environ);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return base::OSError("starting xdg-open", rc);
  std::lock_guard lk(childrenMu);
  children.push_back(pid);
  return {};
}

lockResult singleInstance(const std::string& dir, base::Error& err) {
  std::string path = base::JoinPath(dir, "agent.lock");
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) {
    err = base::OSError("taking the single-instance lock: open " + path, errno);
    return lockResult::failed;
  }
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    int code = errno;
    ::close(fd);
    if (code == EWOULDBLOCK) return lockResult::heldElsewhere;
    err = base::OSError("taking the single-instance lock: flock " + path, code);
    return lockResult::failed;
  }
  return lockResult::taken;  // fd stays open, and the lock held, until the process ends
}

}  // namespace orvane::main
