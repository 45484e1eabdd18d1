// Linux helpers shared by the file access, discovery and change-count listings.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>

#include "base/result.h"

namespace orvane::repos {

// The kind bits of a stat mode, as FileInfo::mode carries them (0 for a regular file).
uint32_t kindOf(mode_t m);

// Opens a folder for listing without marking it as read: O_NOATIME where permitted (the kernel
// refuses it for other users' folders, then the plain open is used). -1 with errno on failure.
int openFolder(const std::string& path);

// Calls fn with the open folder and each entry's name and d_type, "." and ".." left out, in
// the system's order; the open's or the listing's error otherwise.
base::Error eachEntry(const std::string& path,
                      const std::function<void(int dfd, const char* name, unsigned char type)>& fn);

}  // namespace orvane::repos
