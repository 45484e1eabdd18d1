/*
 * Finds the GPU query tool and runs it as a child process, collecting its output through a pipe.
 * One poll loop waits for output, cancellation and the deadline; after the output ends, the same
 * loop checks for the child's exit. Output is returned only when the child exits with status 0.
 * The failures that break the loop lead to one place, which kills the child's process group and
 * reaps the child.
 */
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include <fmt/format.h>

#include "base/path_search.h"
#include "base/scoped_handle.h"
#include "measure/smi.h"

extern char** environ;

namespace orvane::measure {

namespace {

constexpr const char* kSMIName = "nvidia-smi";
// nvidia-smi prints a line per GPU; anything near this is not its output.
constexpr size_t kOutputLimit = 1 << 20;

base::Error failed(const base::Error& cause) { return base::Wrap("running nvidia-smi", cause); }

// For poll: -1 waits without a limit. Rounding up avoids waking just before the deadline and
// spinning on a timeout of 0; the cap of 60000 keeps the count within an int, and the loop simply
// polls again.
int msUntil(std::optional<base::Context::Clock::time_point> deadline) {
  if (!deadline) return -1;
  auto left =
      std::chrono::ceil<std::chrono::milliseconds>(*deadline - base::Context::Clock::now()).count();
  return left < 0 ? 0 : left > 60000 ? 60000 : int(left);
}

}  // namespace

std::optional<std::string> findSMI() { return base::FindOnPath(kSMIName); }

base::Result<std::string> runSMI(const base::Context& parent, const std::string& path) {
  auto [ctx, cancel] = base::WithTimeout(parent, kSMITimeLimit);
  // Cancels the derived context on every return path.
  struct cancelAtEnd {
    base::CancelFunc& f;
    ~cancelAtEnd() { f(); }
  } atEnd{cancel};
  if (ctx.Done()) return failed(ctx.Err());

  int p[2];
  // Close-on-exec keeps the pipe ends out of the child. The copy made by dup2 as descriptor 1 does
  // not carry the flag, so the child keeps only its output end.
  if (pipe2(p, O_CLOEXEC) != 0) return failed(base::LastOSError("pipe"));
  base::ScopedFD out(p[0]), in(p[1]);
  // Non-blocking, so that the callback writing to it cannot hang.
  if (pipe2(p, O_CLOEXEC | O_NONBLOCK) != 0) return failed(base::LastOSError("pipe"));
  base::ScopedFD wakeRead(p[0]), wakeWrite(p[1]);

  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&fa, in.Get(), 1);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // Its own process group, so that a kill reaches whatever it started; default signal
  // handling, whatever this program ignores.
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawnattr_setflags(&attr,
                           POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  // argv needs writable strings, and these must outlive the spawn call.
  std::string a0 = path, a1 = kSMIQueryArg, a2 = kSMIFormatArg;
  char* argv[] = {a0.data(), a1.data(), a2.data(), nullptr};
  pid_t pid = 0;
  int rc = posix_spawn(&pid, path.c_str(), &fa, &attr, argv, environ);
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  // posix_spawn returns the error number and does not report it through errno.
  if (rc != 0) return failed(base::OSError(fmt::format("starting {}", path), rc));
  // Without closing this copy of the write end, the read end would never report the end of the
  // output.
  in.Reset();

  {
    // The byte makes poll return when the context ends. wake lives in this inner block and so is
    // destroyed before wakeWrite closes the descriptor it uses.
    auto wake = ctx.OnDone([w = wakeWrite.Get()] { [[maybe_unused]] auto n = write(w, "x", 1); });
    std::string text;
    base::Error cause;
    bool eof = false;
    while (!cause) {
      // Until the output ends, then until the process ends, or until the deadline.
      pollfd fds[2] = {{wakeRead.Get(), POLLIN, 0}, {eof ? -1 : out.Get(), POLLIN, 0}};
      if (eof) {
        int status = 0;
        pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid) {
          wake.Reset();
          if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return text;
          if (WIFEXITED(status))
            return failed(base::Error(fmt::format("exit status {}", WEXITSTATUS(status))));
          return failed(base::Error(fmt::format("signal: {}", strsignal(WTERMSIG(status)))));
        }
        if (r < 0 && errno != EINTR) {
          cause = base::LastOSError("waiting");
          break;
        }
      }
      // The child's exit does not wake poll, so after the end of output it is checked for every 2
      // ms.
      int n = poll(fds, 2, eof ? 2 : msUntil(ctx.Deadline()));
      if (n < 0 && errno != EINTR) {
        cause = base::LastOSError("poll");
      } else if (auto e = ctx.Err()) {
        cause = e;
      } else if (auto d = ctx.Deadline(); d && base::Context::Clock::now() >= *d) {
        cause = base::DeadlineExceeded();  // the deadline's own notice may lag a little
      } else if (!eof && (fds[1].revents & (POLLIN | POLLHUP | POLLERR))) {
        char buf[4096];
        ssize_t got = read(out.Get(), buf, sizeof buf);
        if (got > 0) {
          text.append(buf, size_t(got));
          if (text.size() > kOutputLimit) cause = base::Error("output too long");
        } else if (got == 0) {
          // The end of output is not success yet: the exit status still decides.
          eof = true;
        } else if (errno != EINTR && errno != EAGAIN) {
          cause = base::LastOSError("reading output");
        }
      }
    }
    // The run failed: end the process and everything it started, and collect it.
    kill(-pid, SIGKILL);
    kill(pid, SIGKILL);
    // Waiting removes the zombie; a signal may interrupt the wait, which is then repeated.
    while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    return failed(cause);
  }
}

}  // namespace orvane::measure
