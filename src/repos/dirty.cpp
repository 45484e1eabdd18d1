#include "repos/dirty_internal.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>

#include "base/bytes.h"
#include "base/text.h"
#include "git/blob.h"
#include "repos/commit.h"
#include "repos/path_internal.h"

namespace orvane::repos {

namespace {
int64_t wholeSeconds(std::chrono::system_clock::time_point t) {
  return std::chrono::floor<std::chrono::seconds>(t.time_since_epoch()).count();
}

uint32_t nanosOf(std::chrono::system_clock::time_point t) {
  auto d = t.time_since_epoch();
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
      d - std::chrono::floor<std::chrono::seconds>(d));
  return static_cast<uint32_t>(ns.count());
}

// Indexes up to this size are read whole (a 50,000-entry index of long paths takes ~8 MiB).
constexpr int64_t kWholeIndex = 32 << 20;

bool isSeparator(char c) { return c == '/' || (kWindowsPaths && c == '\\'); }

void appendLower(std::string& out, std::string_view s) {
  for (char c : s) out.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
}
}  // namespace

std::optional<indexFile> readIndex(const std::string& path, int64_t largest) {
  auto o = openRead(path);
  if (!o.ok()) {
    // No index: every file of the work tree is untracked.
    if (o.error().Is(base::ErrorKind::NotFound)) return indexFile{{}, kZeroTime};
    return std::nullopt;
  }
  git::File& f = *o->f;
  // An index of ordinary size is read whole in one call and decoded in place, without the
  // stream's copies; a larger one goes through the read buffer, so it is never held.
  std::unique_ptr<char[]> bytes;
  size_t bytesSize = 0;
  unsigned char hdr[12];
  if (o->info.size >= 0 && o->info.size <= kWholeIndex) {
    const size_t cap = static_cast<size_t>(o->info.size);
    bytes.reset(new char[cap + 1]);
    // One byte more than the size: a file that grew since it was looked at is read through
    // the stream instead.
    while (bytesSize <= cap) {
      auto n = f.Read(bytes.get() + bytesSize, cap + 1 - bytesSize);
      if (!n.ok()) return std::nullopt;
      if (*n == 0) break;
      bytesSize += *n;
    }
    if (bytesSize > cap) {
      bytes.reset();
      if (!f.Seek(0, git::Whence::Start).ok()) return std::nullopt;
    } else if (bytesSize >= sizeof hdr) {
      std::memcpy(hdr, bytes.get(), sizeof hdr);
    }
  }
  size_t got = bytes ? bytesSize : 0;
  while (!bytes && got < sizeof hdr) {
    auto n = f.Read(hdr + got, sizeof hdr - got);
    if (!n.ok() || *n == 0) break;
    got += *n;
  }
  if (got < sizeof hdr || std::memcmp(hdr, "DIRC", 4) != 0 ||
      passed(largest, base::LoadBE32(hdr + 8)))
    return std::nullopt;
  base::Result<git::Index> idx = base::Error("index: not read");
  if (bytes) {
    idx = git::DecodeIndex(std::string_view(bytes.get(), bytesSize));
    bytes.reset();
  } else {
    if (!f.Seek(0, git::Whence::Start).ok()) return std::nullopt;
    git::ReadFn read = [&f](char* buf, size_t n) { return f.Read(buf, n); };
    idx = git::DecodeIndex(read);
  }
  if (!idx.ok()) return std::nullopt;
  if (idx->Link && !idx->Link->Shared.IsZero()) {
    // A split index (core.splitIndex) holds only the changes; the rest is in the shared
    // index beside it, named by its checksum.
    std::string hex = idx->Link->Shared.Hex();
    auto sf = newReadOnlyFS(joinPath(path, ".."))->Open("sharedindex." + hex);
    if (!sf.ok()) return std::nullopt;
    git::ReadFn readShared = [&sf](char* buf, size_t n) { return (*sf)->Read(buf, n); };
    auto shared = git::DecodeIndex(readShared, largest > 0 ? static_cast<uint32_t>(largest) : 0);
    if (!shared.ok() || shared->Checksum != idx->Link->Shared) return std::nullopt;
    auto whole = git::MergeSplitIndex(std::move(*idx), std::move(*shared));
    if (!whole.ok() || passed(largest, static_cast<int64_t>(whole->Entries.size())))
      return std::nullopt;
    *idx = std::move(*whole);
  } else if (idx->Link) {
    idx->Link.reset();
  }
  return indexFile{std::move(*idx), wholeSeconds(o->info.mtime), nanosOf(o->info.mtime)};
}

void trackedTable::reset(std::vector<std::string_view> keys) {
  keys_ = std::move(keys);
  byEntry_.assign(keys_.size(), tracked{});
  hint_ = 0;
  slots_.clear();
  if (std::is_sorted(keys_.begin(), keys_.end())) return;
  size_t cap = 16;
  while (cap < 2 * keys_.size()) cap *= 2;
  slots_.assign(cap, slot{});
}

size_t trackedTable::lowerBound(std::string_view key) const {
  return static_cast<size_t>(std::lower_bound(keys_.begin(), keys_.end(), key) - keys_.begin());
}

trackedTable::slot& trackedTable::lookup(std::string_view key) {
  const size_t h = std::hash<std::string_view>()(key);
  const auto h32 = static_cast<uint32_t>(h);
  const size_t mask = slots_.size() - 1;
  for (size_t i = h & mask;; i = (i + 1) & mask) {
    slot& s = slots_[i];
    if (s.entry == kEmpty || (s.hash == h32 && keys_[s.entry] == key)) {
      s.hash = h32;
      return s;
    }
  }
}

void trackedTable::put(size_t i, const git::IndexEntry* e) {
  if (sorted()) {
    // Entries of the same key sit next to each other, and come in order.
    for (size_t j = i; j > 0 && keys_[j - 1] == keys_[i]; --j) byEntry_[j - 1] = tracked{};
    byEntry_[i] = tracked{e, false};
    return;
  }
  slot& s = lookup(keys_[i]);
  if (s.entry != kEmpty) byEntry_[s.entry] = tracked{};
  s.entry = static_cast<uint32_t>(i);
  byEntry_[i] = tracked{e, false};
}

void trackedTable::erase(std::string_view key) {
  if (sorted()) {
    for (size_t i = lowerBound(key); i < keys_.size() && keys_[i] == key; ++i)
      byEntry_[i] = tracked{};
    return;
  }
  slot& s = lookup(key);
  if (s.entry != kEmpty) byEntry_[s.entry] = tracked{};
}

tracked* trackedTable::find(std::string_view key) {
  const size_t n = keys_.size();
  size_t i = hint_;
  if (i < n && byEntry_[i].e && keys_[i] == key) {
    hint_ = i + 1;
    return &byEntry_[i];
  }
  if (!sorted()) {
    if (slots_.empty()) return nullptr;
    slot& s = lookup(key);
    if (s.entry == kEmpty) return nullptr;
    hint_ = s.entry + 1;
    return byEntry_[s.entry].e ? &byEntry_[s.entry] : nullptr;
  }
  if (i > n || (i > 0 && key < keys_[i - 1])) {
    i = lowerBound(key);  // met out of order
  } else {
    // A few steps past entries that were not met (deleted files), then by halves.
    const size_t stop = std::min(n, i + 8);
    while (i < stop && keys_[i] < key) ++i;
    if (i == stop && i < n && keys_[i] < key)
      i = static_cast<size_t>(std::lower_bound(keys_.begin() + i, keys_.end(), key) -
                              keys_.begin());
  }
  hint_ = i;
  for (; i < n && keys_[i] == key; ++i) {
    if (byEntry_[i].e) {
      hint_ = i + 1;
      return &byEntry_[i];
    }
  }
  return nullptr;
}

bool dirty::holdsEntries(std::string_view k) {
  if (!tracked_.sorted()) return folders_.count(k) > 0;
  prefixBuf_.assign(k);
  prefixBuf_.push_back('/');
  const std::string_view prefix = prefixBuf_;
  for (size_t i = tracked_.lowerBound(prefix); i < tracked_.size(); ++i) {
    if (tracked_.keyAt(i).substr(0, prefix.size()) != prefix) break;
    if (((*entries_)[i].Mode & 0xF000) != kModeSubmodule) return true;
  }
  return false;
}

void dirty::load(const indexFile& idx) {
  indexTime_ = idx.mtime;
  indexNs_ = idx.mtimeNs;
  indexKnown_ = !isZeroTime(idx.mtime);
  const auto& entries = idx.index.Entries;
  // The views below point into these strings, so the vector must never grow once filled.
  if (fold_) keys_.reserve(entries.size());
  std::vector<std::string_view> keys;
  keys.reserve(entries.size());
  for (const git::IndexEntry& e : entries) {
    if (fold_) {
      keys_.push_back(key(e.Path));
      keys.push_back(keys_.back());
    } else {
      keys.push_back(e.Path);
    }
  }
  tracked_.reset(std::move(keys));
  entries_ = &entries;
  const bool sorted = tracked_.sorted();
  for (size_t i = 0; i < entries.size(); ++i) {
    const git::IndexEntry& e = entries[i];
    std::string_view k = fold_ ? std::string_view(keys_[i]) : std::string_view(e.Path);
    if ((e.Mode & 0xF000) == kModeSubmodule) {
      submodules_.insert(k);
      continue;
    }
    if (e.Stage != 0) {
      conflicts_.insert(k);
    } else if (!e.SkipWorktree || sparse_) {
      // In a sparse checkout git compares a skip-worktree file that is present like any
      // other (one that is absent is where it should be; see total()).
      tracked_.put(i, &e);
    } else {
      // Outside one, git leaves a skip-worktree file alone whether or not it is present; it
      // is neither changed nor untracked.
      skipped_.insert(k);
    }
    // Sorted keys answer this by halves when asked (holdsEntries).
    for (std::string_view dir = k; !sorted;) {
      size_t slash = dir.rfind('/');
      if (slash == std::string_view::npos) break;
      dir = dir.substr(0, slash);
      if (!folders_.insert(dir).second) break;
    }
  }
  for (std::string_view c : conflicts_) tracked_.erase(c);
}

std::string dirty::key(std::string_view rel) const {
  if (!fold_) return std::string(rel);
  std::string k;
  k.reserve(rel.size());
  appendLower(k, rel);
  return k;
}

int64_t dirty::total() const {
  int64_t n = static_cast<int64_t>(conflicts_.size()) + changes_;
  tracked_.each([&n](const tracked& t) {
    if (!t.seen && !t.e->SkipWorktree) ++n;  // deleted
  });
  return n;
}

bool dirty::walk(const std::string& path, std::vector<std::string>& parts, bool ignored,
                 const ignoreRules& rules) {
  if (ctx_.Done()) return false;
  countFolder dir;
  if (dir.open(path)) return false;
  return walk(dir, path, parts, ignored, rules);
}

bool dirty::walk(const countFolder& dir, const std::string& path, std::vector<std::string>& parts,
                 bool ignored, const ignoreRules& rules) {
  if (ctx_.Done()) return false;
  std::vector<listed> list;
  std::string names;
  if (dir.list(list, names)) return false;
  {
    // In git's order of paths, where a folder's name is followed by "/": the order the index
    // holds the files in, so that their look-ups follow each other.
    const char* all = names.data();
    std::sort(list.begin(), list.end(), [all](const listed& a, const listed& b) {
      const size_t n = std::min(a.nameLen, b.nameLen);
      if (int c = std::memcmp(all + a.nameAt, all + b.nameAt, n)) return c < 0;
      auto next = [all, n](const listed& e) {
        if (e.nameLen > n) return static_cast<int>(static_cast<unsigned char>(all[e.nameAt + n]));
        return e.info.IsDir() ? static_cast<int>('/') : -1;
      };
      return next(a) < next(b);
    });
  }
  auto nameOf = [&](const listed& e) {
    return std::string_view(names).substr(e.nameAt, e.nameLen);
  };
  auto cName = [&](const listed& e) { return names.c_str() + e.nameAt; };
  const bool top = parts.empty();
  if (!top) {
    // Another repository inside this one: its files are its own.
    for (const listed& e : list) {
      std::string_view n = nameOf(e);
      if (n == ".git") return true;
      if (n > ".git/") break;  // the listing is sorted
    }
  }

  std::string entryPath = path;
  if (entryPath.empty() || !isSeparator(entryPath.back()))
    entryPath.push_back(kWindowsPaths ? '\\' : '/');
  const size_t pathBase = entryPath.size();

  ignoreRules local = rules;
  if (!ignored) {
    for (const listed& e : list) {
      if (nameOf(e) == ".gitignore" && !e.info.IsDir()) {
        local = rules.with(entryPath + ".gitignore", parts);
        break;
      }
    }
  }

  const size_t keyBase = keyBuf_.size();
  // The parts of the entry, made only for the entries that need them (folders, untracked files).
  auto enter = [&](std::string_view name) {
    parts.emplace_back(name);
    if (fold_) folded_.push_back(base::ToLowerASCII(name));
    return fold_ ? &folded_ : &parts;
  };
  auto leave = [&] {
    parts.pop_back();
    if (fold_) folded_.pop_back();
  };
  for (listed& e : list) {
    const std::string_view name = nameOf(e);
    if (top && name == ".git") continue;
    if (passed(limits_.DirtyEntries, ++examined_)) return false;

    keyBuf_.resize(keyBase);
    if (keyBase > 0) keyBuf_.push_back('/');
    if (fold_)
      appendLower(keyBuf_, name);
    else
      keyBuf_ += name;
    entryPath.resize(pathBase);
    entryPath += name;
    const std::string_view k = keyBuf_;

    if (isRealDir(entryPath, e.info)) {
      if (!submodules_.empty() && submodules_.count(k)) continue;
      const auto* match = enter(name);
      bool ig = ignored || local.ignoredFolded(*match, true);
      // An ignored folder is entered only for the tracked files it holds.
      bool ok = true;
      if (!ig || holdsEntries(k)) {
        countFolder sub;
        ok = !sub.open(dir, cName(e), entryPath) &&
             walk(sub, std::string(entryPath), parts, ig, local);
      }
      leave();
      if (!ok) return false;
      continue;
    }
    tracked* t = tracked_.find(k);
    if (!t || t->seen) {
      if (!t && !skipped_.empty() && skipped_.count(k)) continue;
      if (ignored) continue;
      bool ig = local.ignoredFolded(*enter(name), false);
      leave();
      if (!ig) ++changes_;
      continue;
    }
    // Only tracked files need their size and time; one that vanished since the listing is
    // left unseen, so it counts as deleted.
    if (!e.full && !dir.complete(e, cName(e))) continue;
    t->seen = true;
    auto [changed, ok] = compare(*t->e, entryPath, e.info);
    if (!ok) return false;
    if (changed) ++changes_;
  }
  return true;
}

std::pair<bool, bool> dirty::compare(const git::IndexEntry& e, const std::string& path,
                                     const FileInfo& info) {
  const uint32_t size = static_cast<uint32_t>(info.size);
  const bool sizeDiffers = e.Size != size;
  if (sizeDiffers) {
    // Size 0 is what git records for an entry it could not trust (racy); check the content.
    if (e.Size != 0) return {true, true};
  } else if (static_cast<uint32_t>(wholeSeconds(info.mtime)) == e.MTimeSeconds) {
    // Fractions of a second are compared only where both sides keep them (an index written
    // by a git without them, or a file system without them, holds 0).
    const uint32_t fileNs = nanosOf(info.mtime);
    const bool nanos = fileNs != 0 && e.MTimeNanos != 0;
    // Same size and time: unchanged, unless the file may have changed after git looked at it
    // within the same moment the index was written (git's racy rule).
    if (!nanos || fileNs == e.MTimeNanos) {
      const bool indexNanos = e.MTimeNanos != 0 && indexNs_ != 0;
      const bool racy = static_cast<int64_t>(e.MTimeSeconds) > indexTime_ ||
                        (static_cast<int64_t>(e.MTimeSeconds) == indexTime_ &&
                         (!indexNanos || e.MTimeNanos >= indexNs_));
      if (!indexKnown_ || !racy) return {false, true};
    }
  }

  if (cloudOnly(info)) return {sizeDiffers, true};  // never made to download
  if (passed(limits_.DirtyReads, ++reads_)) return {false, false};
  std::string content;
  if (info.mode & git::kModeSymlink) {
    auto target = readLink(path);
    if (!target.ok()) return {true, true};
    content = std::move(*target);
    for (char& c : content) {
      if (c == '\\') c = '/';
    }
  } else {
    if (info.size > limits_.ReadSize) return {true, true};
    auto data = readLimited(path, limits_.ReadSize);
    if (!data.ok()) return {true, true};
    content = std::move(*data);
  }
  if (git::BlobID(content) == e.ID) return {false, true};
  // A checkout with line-ending conversion leaves CRLF in the work tree and LF in the index.
  if (content.find("\r\n") == std::string::npos) return {true, true};
  std::string lf;
  lf.reserve(content.size());
  for (size_t i = 0; i < content.size(); ++i) {
    if (content[i] == '\r' && i + 1 < content.size() && content[i + 1] == '\n') continue;
    lf.push_back(content[i]);
  }
  return {git::BlobID(lf) != e.ID, true};
}

std::optional<int64_t> countDirty(const base::Context& ctx, const std::string& workTree,
                                  const std::string& gitDir, bool fold, bool sparse,
                                  const Limits& limits) {
  auto idx = readIndex(joinPath(gitDir, "index"), limits.DirtyEntries);
  if (!idx) return std::nullopt;
  dirty d(ctx, limits, fold, sparse);
  d.load(*idx);
  ignoreRules rules = ignoreRules(fold).with(joinPath(joinPath(gitDir, "info"), "exclude"), {});
  std::vector<std::string> parts;
  if (!d.walk(workTree, parts, false, rules)) return std::nullopt;
  return d.total();
}

}  // namespace orvane::repos
