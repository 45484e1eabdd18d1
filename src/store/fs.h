// The few file operations the state and log files need, per platform. Files and folders made
// here are for the owner only: 0600 and 0700 on Linux, an access list of the user and SYSTEM
// on Windows.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.h"

namespace orvane::store::fs {

using Handle = std::intptr_t;
inline constexpr Handle noHandle = -1;

// The platform's path separator joins; a folder already ending in one is not doubled.
std::string Join(std::string_view dir, std::string_view name);
// The folder part of a path ("." when there is none).
std::string Parent(std::string_view path);

// An environment variable as UTF-8; empty when unset.
std::string Getenv(const char* name);
// The per-user configuration folder (APPDATA on Windows, XDG_CONFIG_HOME or ~/.config here).
base::Result<std::string> UserConfigDir();

// The whole file; a missing file fails with kind NotFound.
base::Result<std::string> ReadAll(const std::string& path);
// Creates the folder and its missing parents, each new one for the owner only.
base::Error MkdirAll(const std::string& dir);

struct Temp {
  Handle h = noHandle;
  std::string path;
};
// A new file "<prefix><random digits><suffix>" in dir, created exclusively, for writing.
base::Result<Temp> CreateTemp(const std::string& dir, std::string_view prefix, std::string_view suffix);
// Owner read and write only. A file system that cannot do this fails with kind Unavailable.
base::Error Protect(Handle h, const std::string& path);
inline bool isUnsupported(const base::Error& e) { return e.Is(base::ErrorKind::Unavailable); }

// Writes all of data, or as much as it could with the error.
struct Wrote {
  size_t n = 0;
  base::Error err;
};
Wrote Write(Handle h, std::string_view data, const std::string& path);
// Flushes the file to stable storage.
base::Error Sync(Handle h, const std::string& path);
base::Error Close(Handle h, const std::string& path);
// Renames over an existing file.
base::Error Replace(const std::string& from, const std::string& to);
void Remove(const std::string& path);

// Opens for writing only, creating the file for the owner only; appends, or empties it first.
base::Result<Handle> OpenWrite(const std::string& path, bool empty);
base::Result<int64_t> Size(Handle h, const std::string& path);

}  // namespace orvane::store::fs
