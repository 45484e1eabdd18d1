/*
 * Decides what an entry is, then reads only regular files whose content is present. A path is
 * looked up without following links, classified as other, file or folder, checked for cloud-only
 * content, and just then opened; readLimited adds the byte bound on top. readOnlyFS offers these
 * steps to the git code, resolving paths against its base folder and showing cloud placeholders as
 * plain files or folders. The look-ups and the open itself come from the platform functions.
 */
#include "repos/fs_internal.h"

#include <fmt/format.h>

#include "repos/path_internal.h"

namespace orvane::repos {

namespace {
// A file opened through the view: reads go to the open file.
class roFile : public git::File {
 public:
  roFile(std::unique_ptr<git::File> f, std::string name)
      : f_(std::move(f)), name_(std::move(name)) {}
  // Gives the name the caller passed to Open, while f_ was opened by its absolute path.
  std::string Name() const override { return name_; }
  base::Result<size_t> Read(void* buf, size_t n) override { return f_->Read(buf, n); }
  base::Result<size_t> ReadAt(void* buf, size_t n, int64_t off) override {
    return f_->ReadAt(buf, n, off);
  }
  base::Result<int64_t> Seek(int64_t off, git::Whence w) override { return f_->Seek(off, w); }
  base::Error Close() override { return f_->Close(); }

 private:
  std::unique_ptr<git::File> f_;
  std::string name_;
};
}  // namespace

// A name surrogate (symbolic link, junction) stands for another place, so it loses the folder bit
// and is not walked into. A cloud folder tagged 0x9000001A lacks the 0x20000000 bit and keeps it:
// the result is kModeDir | kModeIrregular.
uint32_t kindFromAttributes(uint32_t attrs, uint32_t tag) {
  uint32_t mode = 0;
  bool reparse = (attrs & kAttrReparsePoint) != 0;
  bool surrogate = reparse && (tag & kTagNameSurrogate) != 0;
  if ((attrs & kAttrDirectory) && !surrogate) mode |= git::kModeDir;
  if (reparse) {
    if (tag == kTagSymlink)
      mode |= git::kModeSymlink;
    else if (tag == kTagAFUnix)
      mode |= git::kModeSocket;
    else if (tag != kTagDedup)
      mode |= git::kModeIrregular;
  }
  return mode;
}

uint32_t attributes(const FileInfo& info) { return info.attributes; }

// The link and irregular bits are tested before the folder bit, so a cloud folder that has both
// counts as 0 here; classify is what lets it through.
int classifyMode(const FileInfo& info) {
  if (info.mode & (git::kModeSymlink | git::kModeIrregular)) return 0;
  if (info.mode & git::kModeDir) return 2;
  if (info.mode & git::kModeType) return 0;
  return 1;
}

// Bits 12 to 15 vary between cloud tags, so 0x9000F01A masks down to 0x9000001A and matches.
bool isCloudTag(uint32_t tag) { return (tag & ~0xF000u) == kTagCloud; }

int classify(const std::string& path, const FileInfo& info) {
  uint32_t attrs = attributes(info);
  if (!(attrs & kAttrReparsePoint) && !(info.mode & (git::kModeSymlink | git::kModeIrregular)))
    return classifyMode(info);
  // The irregular bit alone does not tell a cloud placeholder from a junction, so the tag is
  // looked up by path; a failed look-up counts as other.
  auto tag = reparseTag(path);
  if (!tag || !isCloudTag(*tag)) return 0;
  return (attrs & kAttrDirectory) ? 2 : 1;
}

bool isRealDir(const std::string& path, const FileInfo& info) { return classify(path, info) == 2; }

bool cloudOnly(const FileInfo& info) {
  return (attributes(info) & (kAttrOffline | kAttrRecallOnOpen | kAttrRecallOnDataAccess)) != 0;
}

base::Result<OpenedFile> openRead(const std::string& path) {
  auto info = lstatPath(path);
  if (!info.ok()) return info.error();
  if (classify(path, *info) != 1)
    return base::Error(fmt::format("{}: not a regular file", baseName(path)));
  if (cloudOnly(*info)) return base::Error("cloud placeholder, not read");
  auto f = openShared(path);
  if (!f.ok()) return f.error();
  return OpenedFile{std::move(*f), std::move(*info)};
}

base::Result<std::string> readLimited(const std::string& path, int64_t bound) {
  auto o = openRead(path);
  if (!o.ok()) return o.error();
  auto tooLarge = [&] {
    return base::Error(fmt::format("{}: larger than {} bytes", baseName(path), bound));
  };
  if (o->info.size > bound) return tooLarge();
  std::string out;
  // One byte past the bound is let in to notice a file that grew after the look-up: with bound 4
  // and 6 bytes now present, 5 are read and refused.
  uint64_t cap = bound < 0 ? 0 : static_cast<uint64_t>(bound) + 1;
  out.reserve(static_cast<size_t>(o->info.size > 0 ? o->info.size : 0));
  char buf[65536];
  while (out.size() < cap) {
    size_t want = sizeof buf;
    if (cap - out.size() < want) want = static_cast<size_t>(cap - out.size());
    auto n = o->f->Read(buf, want);
    if (!n.ok()) return n.error();
    if (*n == 0) break;
    out.append(buf, *n);
  }
  if (static_cast<int64_t>(out.size()) > bound) return tooLarge();
  return out;
}

// Drops the irregular bit where classify finds a cloud tag; a junction keeps it, so the caller
// still sees neither file nor folder.
FileInfo plain(const std::string& path, const FileInfo& info) {
  if (!(info.mode & git::kModeIrregular)) return info;
  FileInfo p = info;
  switch (classify(path, info)) {
    case 1:
      p.mode &= ~(git::kModeDir | git::kModeIrregular);
      return p;
    case 2:
      p.mode = (p.mode & ~git::kModeIrregular) | git::kModeDir;
      return p;
    default:
      return info;
  }
}

std::string readOnlyFS::abs(const std::string& p) const {
  if (isAbsPath(p)) return cleanPath(p);
  return joinPath(base_, p);
}

base::Result<std::unique_ptr<git::File>> readOnlyFS::Open(const std::string& p) {
  auto o = openRead(abs(p));
  if (!o.ok()) {
    // Callers compare with the exact ErrNotExist value, so the look-up's own NotFound error is
    // replaced.
    if (o.error().Is(base::ErrorKind::NotFound)) return git::ErrNotExist();
    return o.error();
  }
  return std::unique_ptr<git::File>(std::make_unique<roFile>(std::move(o->f), p));
}

base::Result<FileInfo> readOnlyFS::Stat(const std::string& p) {
  std::string a = abs(p);
  auto info = statPath(a);
  if (!info.ok()) return info.error();
  return plain(a, *info);
}

base::Result<FileInfo> readOnlyFS::Lstat(const std::string& p) {
  std::string a = abs(p);
  auto info = lstatPath(a);
  if (!info.ok()) return info.error();
  return plain(a, *info);
}

base::Result<std::vector<FileInfo>> readOnlyFS::ReadDir(const std::string& p) {
  std::string a = abs(p);
  auto list = listDir(a);
  if (!list.ok()) return list.error();
  for (FileInfo& e : *list) e = plain(joinPath(a, e.name), e);
  return list;
}

base::Result<std::string> readOnlyFS::Readlink(const std::string& p) { return readLink(abs(p)); }

std::string readOnlyFS::Join(const std::vector<std::string>& parts) const {
  std::string s;
  for (const auto& part : parts) {
    if (part.empty()) continue;
    if (!s.empty()) s += kWindowsPaths ? '\\' : '/';
    s += part;
  }
  // With no non-empty part the result stays empty instead of going through cleanPath.
  return s.empty() ? s : cleanPath(s);
}

base::Result<std::shared_ptr<git::FS>> readOnlyFS::Chroot(const std::string& p) {
  return std::shared_ptr<git::FS>(std::make_shared<readOnlyFS>(cleanPath(abs(p))));
}

std::shared_ptr<readOnlyFS> newReadOnlyFS(const std::string& folder) {
  return std::make_shared<readOnlyFS>(cleanPath(folder));
}

}  // namespace orvane::repos
