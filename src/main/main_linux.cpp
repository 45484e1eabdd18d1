// orvane-agent: the Linux form of the program. Without a tray it runs until a stop signal, and
// shows the user code on standard error while linking.
#include <malloc.h>

#include <string>
#include <vector>

#include "main/linux.h"

int main(int argc, char** argv) {
  // One heap for every task: each task's own arena keeps what it freed, and the agent's tasks
  // mostly wait, so they never contend for it.
  ::mallopt(M_ARENA_MAX, 1);
  const std::vector<std::string> args(argv, argv + argc);
  if (auto code = orvane::main::autostartCommand(args)) return *code;
  auto desktop = orvane::main::NewLinuxDesktop();
  return orvane::main::RunEntry(orvane::main::buildSettings(), args, *desktop);
}
