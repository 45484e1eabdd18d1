// orvane-agent: the Linux form of the program. Without a tray it runs until a stop signal, and
// shows the user code on standard error while linking.
#include <malloc.h>

#include <string>
#include <vector>

#include "main/linux.h"

// libcurl reaches GnuTLS only through librtmp and libldap, whose protocols the agent never
// allows, yet GnuTLS's constructor sets up its whole stack at start (0.8 MB resident). This is
// what gnutls.h's GNUTLS_SKIP_GLOBAL_INIT defines for programs to skip that (written out, so the
// build needs no GnuTLS headers); both libraries call gnutls_global_init before they use it.
extern "C" int _gnutls_global_init_skip(void);
extern "C" int _gnutls_global_init_skip(void) { return 1; }

int main(int argc, char** argv) {
  // One heap for every task: each task's own arena keeps what it freed, and the agent's tasks
  // mostly wait, so they never contend for it.
  ::mallopt(M_ARENA_MAX, 1);
  const std::vector<std::string> args(argv, argv + argc);
  if (auto code = orvane::main::autostartCommand(args)) return *code;
  auto desktop = orvane::main::NewLinuxDesktop();
  return orvane::main::RunEntry(orvane::main::buildSettings(), args, *desktop);
}
