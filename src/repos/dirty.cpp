#include "repos/dirty.h"

#include <chrono>
#include <cstring>

#include "base/text.h"
#include "git/blob.h"
#include "repos/commit.h"
#include "repos/path.h"

namespace orvane::repos {

namespace {
int64_t wholeSeconds(std::chrono::system_clock::time_point t) {
  return std::chrono::floor<std::chrono::seconds>(t.time_since_epoch()).count();
}

uint32_t be32(const unsigned char* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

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
  unsigned char hdr[12];
  size_t got = 0;
  while (got < sizeof hdr) {
    auto n = f.Read(hdr + got, sizeof hdr - got);
    if (!n.ok() || *n == 0) break;
    got += *n;
  }
  if (got < sizeof hdr || std::memcmp(hdr, "DIRC", 4) != 0 || passed(largest, be32(hdr + 8)) ||
      !f.Seek(0, git::Whence::Start).ok()) {
    f.Close();
    return std::nullopt;
  }
  git::ReadFn read = [&f](char* buf, size_t n) { return f.Read(buf, n); };
  auto idx = git::DecodeIndex(read);
  f.Close();
  if (!idx.ok()) return std::nullopt;
  return indexFile{std::move(*idx), wholeSeconds(o->info.mtime)};
}

void dirty::load(const indexFile& idx) {
  indexTime_ = idx.mtime;
  indexKnown_ = !isZeroTime(idx.mtime);
  const auto& entries = idx.index.Entries;
  // The views below point into these strings, so the vector must never grow once filled.
  if (fold_) keys_.reserve(entries.size());
  tracked_.reserve(entries.size());
  for (const git::IndexEntry& e : entries) {
    std::string_view k = e.Path;
    if (fold_) {
      keys_.push_back(key(e.Path));
      k = keys_.back();
    }
    if ((e.Mode & 0xF000) == kModeSubmodule) {
      submodules_.insert(k);
      continue;
    }
    if (e.Stage != 0) {
      conflicts_.insert(k);
    } else if (!e.SkipWorktree) {
      tracked_[k] = tracked{&e, false};
    } else {
      // git leaves a skip-worktree file alone whether or not it is present; it is neither
      // changed nor untracked.
      skipped_.insert(k);
    }
    for (std::string_view dir = k;;) {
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
  for (const auto& [k, t] : tracked_) {
    if (!t.seen) ++n;  // deleted
  }
  return n;
}

bool dirty::walk(const std::string& path, std::vector<std::string>& parts, bool ignored, const ignoreRules& rules) {
  if (ctx_.Done()) return false;
  auto list = listDir(path);
  if (!list.ok()) return false;
  const bool top = parts.empty();
  if (!top) {
    // Another repository inside this one: its files are its own.
    for (const FileInfo& e : *list) {
      if (e.name == ".git") return true;
      if (e.name > ".git") break;  // the listing is sorted
    }
  }

  std::string entryPath = path;
  if (entryPath.empty() || !isSeparator(entryPath.back())) entryPath.push_back(kWindowsPaths ? '\\' : '/');
  const size_t pathBase = entryPath.size();

  ignoreRules local = rules;
  if (!ignored) {
    for (const FileInfo& e : *list) {
      if (e.name == ".gitignore" && !e.IsDir()) {
        local = rules.with(entryPath + e.name, parts);
        break;
      }
    }
  }

  const size_t keyBase = keyBuf_.size();
  for (const FileInfo& info : *list) {
    const std::string& name = info.name;
    if (top && name == ".git") continue;
    if (passed(limits_.DirtyEntries, ++examined_)) return false;

    keyBuf_.resize(keyBase);
    if (keyBase > 0) keyBuf_.push_back('/');
    if (fold_) appendLower(keyBuf_, name);
    else keyBuf_ += name;
    entryPath.resize(pathBase);
    entryPath += name;
    parts.push_back(name);
    if (fold_) folded_.push_back(base::ToLowerASCII(name));
    const std::vector<std::string>& match = fold_ ? folded_ : parts;
    const std::string_view k = keyBuf_;

    bool ok = true;
    if (isRealDir(entryPath, info)) {
      if (!submodules_.count(k)) {
        bool ig = ignored || local.ignoredFolded(match, true);
        // An ignored folder is entered only for the tracked files it holds.
        if (!ig || folders_.count(k)) ok = walk(std::string(entryPath), parts, ig, local);
      }
    } else {
      auto it = tracked_.find(k);
      if (it == tracked_.end() || it->second.seen) {
        bool known = it == tracked_.end() && skipped_.count(k);
        if (!known && !(ignored || local.ignoredFolded(match, false))) ++changes_;
      } else {
        it->second.seen = true;
        auto [changed, cmpOK] = compare(*it->second.e, entryPath, info);
        if (!cmpOK) ok = false;
        else if (changed) ++changes_;
      }
    }
    parts.pop_back();
    if (fold_) folded_.pop_back();
    if (!ok) return false;
  }
  return true;
}

std::pair<bool, bool> dirty::compare(const git::IndexEntry& e, const std::string& path, const FileInfo& info) {
  const uint32_t size = static_cast<uint32_t>(info.size);
  const bool sizeDiffers = e.Size != size;
  if (sizeDiffers) {
    // Size 0 is what git records for an entry it could not trust (racy); check the content.
    if (e.Size != 0) return {true, true};
  } else if (static_cast<uint32_t>(wholeSeconds(info.mtime)) == e.MTimeSeconds) {
    // Same size and second: unchanged, unless the file may have changed within the second
    // the index was written.
    if (!indexKnown_ || static_cast<int64_t>(e.MTimeSeconds) < indexTime_) return {false, true};
  }

  if (cloudOnly(info)) return {sizeDiffers, true};  // never made to download
  if (passed(limits_.DirtyReads, ++reads_)) return {false, false};
  std::string content;
  if (info.mode & git::ModeSymlink) {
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

std::optional<int64_t> countDirty(const base::Context& ctx, const std::string& workTree, const std::string& gitDir,
                                  bool fold, const Limits& limits) {
  auto idx = readIndex(joinPath(gitDir, "index"), limits.DirtyEntries);
  if (!idx) return std::nullopt;
  dirty d(ctx, limits, fold);
  d.load(*idx);
  ignoreRules rules = ignoreRules(fold).with(joinPath(joinPath(gitDir, "info"), "exclude"), {});
  std::vector<std::string> parts;
  if (!d.walk(workTree, parts, false, rules)) return std::nullopt;
  return d.total();
}

}  // namespace orvane::repos
