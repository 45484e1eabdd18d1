#include "main/entry.h"

#include "base/text.h"
#include "buildinfo.h"

namespace orvane::main {

Settings buildSettings() { return {build::SupabaseURL, build::AnonKey, build::DashboardURL, build::Version}; }

std::vector<std::string> missingSettings(const Settings& s) {
  std::vector<std::string> out;
  const std::pair<const std::string*, const char*> checks[] = {
      {&s.SupabaseURL, "Supabase URL"}, {&s.AnonKey, "anon key"}, {&s.OrvaneURL, "Orvane URL"}, {&s.Version, "version"}};
  for (const auto& [value, label] : checks) {
    if (base::TrimSpace(*value).empty()) out.push_back(label);
  }
  return out;
}

std::string missingMessage(const std::vector<std::string>& labels) {
  std::string joined;
  for (size_t i = 0; i < labels.size(); i++) {
    if (i) joined += ", ";
    joined += labels[i];
  }
  return "This copy of Orvane Agent was built without its settings (" + joined +
         "), so it cannot reach Orvane.\n\nPlease download Orvane Agent again from Orvane.";
}

bool hasFlag(const std::vector<std::string>& args, std::string_view flag) {
  for (size_t i = 1; i < args.size(); i++) {
    if (args[i] == flag) return true;
  }
  return false;
}

}  // namespace orvane::main
