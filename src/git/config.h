// git's config file syntax.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace orvane::git {

struct ConfigOption {
  std::string key;    // lower-cased
  std::string value;  // empty for a key written without "="
  bool hasValue = false;
};

struct ConfigSubsection {
  std::string name;  // exactly as written (escapes resolved)
  std::vector<ConfigOption> options;

  // The last value of key (compared without regard to case); empty when absent.
  std::string Option(std::string_view key) const;
};

struct ConfigSection {
  std::string name;  // lower-cased
  std::vector<ConfigOption> options;
  std::vector<ConfigSubsection> subsections;

  std::string Option(std::string_view key) const;
  // nullptr when there is no subsection of exactly this name.
  const ConfigSubsection* Subsection(std::string_view name) const;
};

struct Config {
  std::vector<ConfigSection> sections;

  // nullptr when there is no section of this name (compared without regard to case).
  const ConfigSection* Section(std::string_view name) const;
};

// Decodes config text. Sections whose names differ only in case are merged, and so are
// subsections of one section with equal names; options keep their file order. Include
// directives are plain options. Malformed text is an error naming the line.
base::Result<Config> ParseConfig(std::string_view text);

}  // namespace orvane::git
