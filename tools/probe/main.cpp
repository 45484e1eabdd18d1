/*
 * Keeps the table of subcommands and runs the one asked for: registrations fill the table before
 * main starts, then main looks up the first argument, passes on the rest and returns the command's
 * exit code.
 */
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "probe.h"

namespace orvane::probe {
namespace {
struct Entry {
  std::string usage;
  Command run;
};
std::map<std::string, Entry>& commands() {
  // Created on first use, because registrations in other files may run before this file's own
  // globals are set up.
  static std::map<std::string, Entry> m;
  return m;
}
}  // namespace

Registration::Registration(const char* name, const char* usage, Command run) {
  commands()[name] = Entry{usage, std::move(run)};
}

}  // namespace orvane::probe

int main(int argc, char** argv) {
  using namespace orvane::probe;
  if (argc < 2 || !commands().count(argv[1])) {
    std::fprintf(stderr, "usage: orvane-probe COMMAND [ARGS]\n");
    for (const auto& [name, e] : commands())
      std::fprintf(stderr, "  %s %s\n", name.c_str(), e.usage.c_str());
    return 2;
  }
  std::vector<std::string> args(argv + 2, argv + argc);
  return commands()[argv[1]].run(args);
}
