/*
 * Walks each root depth first and collects the working copies it meets. discover first records the
 * key of every root, then runs visit on them one after another with a single walker, so the visit
 * count, the stop flag and the found keys span all roots. A passed bound still returns what was
 * found so far, while a cancellation discards it and returns the error.
 */
#include "repos/discover.h"

#include "base/text.h"
#include "repos/path_internal.h"

namespace orvane::repos {

const base::Error& errNoRoot() {
  static const base::Error e("repos: none of the folders to search could be read");
  return e;
}

bool skipped(std::string_view name) {
  if (name.empty()) return false;
  if (name[0] == '.' || name[0] == '$') return true;
  static const char* const names[] = {"windows",
                                      "program files",
                                      "program files (x86)",
                                      "programdata",
                                      "system volume information",
                                      "recovery",
                                      "perflogs",
                                      "msocache",
                                      "appdata",
                                      "node_modules"};
  // The table is compared with the lowered name, so its entries must be lower case: "Node_Modules"
  // matches "node_modules".
  std::string lower = base::ToLowerASCII(name);
  for (const char* n : names) {
    if (lower == n) return true;
  }
  return false;
}

bool isRepo(const std::string& path) {
  std::string gitDir = joinPath(path, ".git");
  auto dir = lstatPath(gitDir);
  if (!dir.ok() || classify(gitDir, *dir) != 2) return false;
  std::string head = joinPath(gitDir, "HEAD");
  auto file = lstatPath(head);
  return file.ok() && classify(head, *file) == 1;
}

void walker::add(const std::string& path) {
  // The key set drops a folder reached twice under different spellings; the first spelling is the
  // one reported.
  if (foundKeys.insert(pathKey(path)).second) folders.push_back(path);
}

void walker::visit(const std::string& path, int64_t level, int64_t last, bool root) {
  if (stop || ctx.Done()) return;
  // A root met inside another root is searched on its own, with its own depth.
  if (!root && rootKeys.count(pathKey(path))) return;
  // The count goes up before the test, so the folder that passes the bound is counted but not
  // examined: with a bound of 3, visited ends at 4.
  if (passed(bound, ++visited)) {
    stop = true;
    return;
  }
  if (isRepo(path)) {
    if (root) rootReadable = true;
    add(path);
    return;  // never entered: nested working copies and submodules are not searched
  }
  // This comes after the isRepo test, so a folder at the last level can still be reported but is
  // not listed. With depth 0 only the root itself is tested.
  if (level >= last) {
    if (root) rootReadable = true;
    return;
  }
  auto list = listForWalk(path);
  // An unreadable folder is passed over without an error; if it is a root, rootReadable stays
  // false.
  if (!list.ok()) return;
  if (root) rootReadable = true;
  for (const FileInfo& e : *list) {
    if (stop || ctx.Done()) return;
    if (skipped(e.name)) continue;
    if ((e.mode & git::kModeType) == 0 || (e.mode & git::kModeSymlink)) continue;
    std::string child = joinPath(path, e.name);
    if (!isRealDir(child, e)) continue;  // links, junctions and other reparse points stay shut
    // /proc, /sys and other mounts that are no disk: costly to walk, and never hold projects.
    if (skipMounts && !skipMounts->empty() && skipMounts->count(pathKey(child))) continue;
    visit(child, level + 1, last, false);
  }
}

base::Result<Found> discover(const base::Context& ctx, const std::vector<Root>& roots,
                             int64_t bound) {
  return discover(ctx, roots, bound, foreignMounts());
}

base::Result<Found> discover(const base::Context& ctx, const std::vector<Root>& roots,
                             int64_t bound, const std::unordered_set<std::string>& skipMounts) {
  walker w(ctx, bound);
  w.skipMounts = &skipMounts;
  std::vector<const Root*> kept;
  for (const Root& r : roots) {
    if (r.Path.empty()) continue;
    // All keys must be in place before the first walk, since visit uses them to leave other roots
    // alone. Of two equal roots the first keeps its depth.
    if (w.rootKeys.insert(pathKey(r.Path)).second) kept.push_back(&r);
  }
  int readable = 0;
  for (const Root* r : kept) {
    auto info = statPath(r->Path);
    if (!info.ok() || !info->IsDir()) continue;
    // visit only ever sets this flag, so it is cleared for each root.
    w.rootReadable = false;
    w.visit(cleanPath(r->Path), 0, r->Depth, true);
    if (ctx.Done()) return ctx.Err();
    if (w.rootReadable) ++readable;
    if (w.stop) break;
  }
  if (readable == 0) return errNoRoot();
  return Found{std::move(w.folders), w.visited};
}

}  // namespace orvane::repos
