// What the entry checks before anything runs: the build settings and the command line.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace orvane::main {

// The four build settings; a release build gets them from whoever builds it.
struct Settings {
  std::string SupabaseURL;
  std::string AnonKey;
  std::string OrvaneURL;
  std::string Version;
  // Base64 of the release key; empty: no self-updates. Not required to run.
  std::string ReleaseKey;
};

// The settings compiled into this program.
Settings buildSettings();

// The labels of the settings that are empty after trimming, in the order they are examined.
std::vector<std::string> missingSettings(const Settings& s = buildSettings());
std::string missingMessage(const std::vector<std::string>& labels);

// Whether the switch is among the arguments after the program's name, compared exactly.
bool hasFlag(const std::vector<std::string>& args, std::string_view flag);

}  // namespace orvane::main
