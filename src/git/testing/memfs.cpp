/*
 * Serves files out of a sorted map from path to contents, with no stored folders. Open hands out a
 * reader over its own copy of the bytes, so later edits to the map don't reach files already open.
 * Stat and ReadDir infer folders from key prefixes, and ReadDir calls Stat for each child name it
 * finds.
 */
#include "git/testing/memfs.h"

#include <cstring>
#include <set>

namespace orvane::git::test {

namespace {
class MemFile : public File {
 public:
  MemFile(std::string name, const std::string& data) : name_(std::move(name)), data_(data) {}
  std::string Name() const override { return name_; }
  base::Result<size_t> Read(void* buf, size_t n) override {
    size_t k = data_.size() - pos_ < n ? data_.size() - pos_ : n;
    std::memcpy(buf, data_.data() + pos_, k);
    pos_ += k;
    return k;
  }
  // Works from off alone and leaves pos_ untouched, so it can be mixed with Read. With 10 bytes
  // held, ReadAt(buf, 8, 6) gives 4, and an offset of 10 gives 0, not an error.
  base::Result<size_t> ReadAt(void* buf, size_t n, int64_t off) override {
    if (off < 0) return base::Error("negative offset");
    if (static_cast<size_t>(off) >= data_.size()) return size_t{0};
    size_t k = data_.size() - off < n ? data_.size() - off : n;
    std::memcpy(buf, data_.data() + off, k);
    return k;
  }
  base::Result<int64_t> Seek(int64_t off, Whence w) override {
    int64_t base = w == Whence::Start     ? 0
                   : w == Whence::Current ? static_cast<int64_t>(pos_)
                                          : data_.size();
    if (base + off < 0) return base::Error("negative offset");
    pos_ = static_cast<size_t>(base + off);
    return static_cast<int64_t>(pos_);
  }
  base::Error Close() override { return {}; }

 private:
  std::string name_;
  std::string data_;  // a copy: the file keeps what it held when opened
  size_t pos_ = 0;
};
}  // namespace

base::Result<std::unique_ptr<File>> MemFS::Open(const std::string& path) {
  auto it = files.find(path);
  if (it == files.end()) return ErrNotExist();
  // Counted after the lookup, so a failed open leaves the counter alone.
  ++opens;
  return std::unique_ptr<File>(std::make_unique<MemFile>(path, it->second));
}

base::Result<FileInfo> MemFS::Stat(const std::string& path) {
  FileInfo fi;
  // Without a slash rfind gives npos, and adding 1 wraps to 0, so the whole path becomes the name.
  fi.name = path.substr(path.rfind('/') + 1);
  if (auto it = files.find(path); it != files.end()) {
    fi.size = static_cast<int64_t>(it->second.size());
    fi.mode = 0644;
    return fi;
  }
  // The slash keeps a sibling out: "a/" matches "a/x" but not "ab".
  std::string prefix = path + "/";
  auto it = files.lower_bound(prefix);
  if (it != files.end() && it->first.compare(0, prefix.size(), prefix) == 0) {
    fi.mode = kModeDir | 0755;
    return fi;
  }
  return ErrNotExist();
}

base::Result<std::vector<FileInfo>> MemFS::ReadDir(const std::string& path) {
  std::string prefix = path + "/";
  // The set folds files sharing a subfolder into one name: "d/s/1" and "d/s/2" list "s" once.
  std::set<std::string> names;
  for (auto it = files.lower_bound(prefix);
       it != files.end() && it->first.compare(0, prefix.size(), prefix) == 0; ++it) {
    std::string rest = it->first.substr(prefix.size());
    names.insert(rest.substr(0, rest.find('/')));
  }
  if (names.empty()) return ErrNotExist();
  std::vector<FileInfo> out;
  for (const auto& n : names) {
    auto fi = Stat(prefix + n);
    if (fi.ok()) out.push_back(*fi);
  }
  return out;
}

std::string MemFS::Join(const std::vector<std::string>& parts) const {
  std::string s;
  for (const auto& p : parts) {
    if (p.empty()) continue;
    if (!s.empty()) s += '/';
    s += p;
  }
  return s;
}

}  // namespace orvane::git::test
