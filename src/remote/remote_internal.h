// What several files of the remote controller share and nothing outside it uses.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "base/error.h"

namespace orvane::remote {

// "not available on this system": the PC cannot do this, or does not know the name.
const base::Error& errUnavailable();
// "the system has not allowed Orvane Agent to do that"
const base::Error& errNoPermission();

// The programs Moonlight may be installed as, first found wins (platform).
const std::vector<std::string>& moonlightPaths();

// v bounded to ±limit and rounded half away from zero; not a number gives 0.
int clamp(double v, double limit);

// Cuts s to at most n bytes without splitting a UTF-8 character.
std::string cutUTF8(std::string s, size_t n);

}  // namespace orvane::remote
