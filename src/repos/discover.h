// Finding the working copies below the roots of a scan: a bounded walk that never enters a
// working copy, never follows a link and keeps out of system, program and hidden folders.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "repos/fs_internal.h"
#include "repos/scanner.h"

namespace orvane::repos {

// The error of a scan that could examine none of its roots.
const base::Error& errNoRoot();

struct Found {
  std::vector<std::string> folders;  // in order of discovery
  int64_t visited = 0;
};

// The working-copy folders below the roots; fails when not one root could be examined, or
// with the cancellation's error. Reaching the folder bound (> 0) ends the walk everywhere but
// is no error.
base::Result<Found> discover(const base::Context& ctx, const std::vector<Root>& roots,
                             int64_t bound);
// The same, never entering the folders of skipMounts (path keys) below a root.
base::Result<Found> discover(const base::Context& ctx, const std::vector<Root>& roots,
                             int64_t bound, const std::unordered_set<std::string>& skipMounts);

// The path keys of the mount points whose file system is no local disk (/proc, /sys, tmpfs,
// network shares): the walk never descends into them, whatever lies below. Platform code.
std::unordered_set<std::string> foreignMounts();
// The same from a mount table in the form of /proc/self/mounts (Linux only).
std::unordered_set<std::string> foreignMountPoints(std::string_view mounts);

// The state of one discovery walk.
struct walker {
  walker(const base::Context& ctx, int64_t bound) : ctx(ctx), bound(bound) {}

  const base::Context& ctx;
  int64_t bound;
  int64_t visited = 0;
  bool stop = false;
  bool rootReadable = false;
  std::unordered_set<std::string> rootKeys;
  const std::unordered_set<std::string>* skipMounts = nullptr;
  std::vector<std::string> folders;
  std::unordered_set<std::string> foundKeys;

  void visit(const std::string& path, int64_t level, int64_t last, bool root);
  void add(const std::string& path);
};

// The folder holds a ".git" folder with a regular "HEAD" file in it (links not followed).
bool isRepo(const std::string& path);
// Names the walk never enters: those beginning with "." or "$", and system, program,
// application-data and package folders.
bool skipped(std::string_view name);
// The identity of a folder for the scanner: Windows path rules on Windows (separators, "."
// and "..", letter case); on Linux the cleaned path, compared exactly.
std::string pathKey(std::string_view path);

// Hands the memory a scan freed back to the system (the allocator keeps it otherwise, and a
// scan of many repositories leaves megabytes in its free lists). Platform code.
void returnFreedMemory();

// A folder's entries for the walk, sorted by name in ascending byte order. Each carries its
// kind bits; sub-folders carry the information isRealDir needs. Platform code.
base::Result<std::vector<FileInfo>> listForWalk(const std::string& path);

}  // namespace orvane::repos
