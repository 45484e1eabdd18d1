// orvane-probe: one program, one subcommand per file; each file registers itself.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace orvane::probe {

// args excludes the program and subcommand names; the result is the exit code.
using Command = std::function<int(const std::vector<std::string>& args)>;

struct Registration {
  Registration(const char* name, const char* usage, Command run);
};

}  // namespace orvane::probe
