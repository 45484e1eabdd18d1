// Read-only file access: every file the scanner touches is looked up, opened and read here.
// Nothing is written, created, moved, deleted or locked; files are opened with full sharing;
// a cloud placeholder whose content is not on this PC is refused before it is opened; every
// whole-file read has a byte bound.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "git/fs.h"

namespace orvane::repos {

using FileInfo = git::FileInfo;

// Windows file attributes and reparse tags this layer looks at.
inline constexpr uint32_t kAttrDirectory = 0x10;
inline constexpr uint32_t kAttrReparsePoint = 0x400;
inline constexpr uint32_t kAttrOffline = 0x1000;
inline constexpr uint32_t kAttrRecallOnOpen = 0x40000;
inline constexpr uint32_t kAttrRecallOnDataAccess = 0x400000;
inline constexpr uint32_t kTagCloud = 0x9000001A;
inline constexpr uint32_t kTagSymlink = 0xA000000C;
inline constexpr uint32_t kTagAFUnix = 0x80000023;
inline constexpr uint32_t kTagDedup = 0x80000013;
inline constexpr uint32_t kTagNameSurrogate = 0x20000000;

// The kind bits a Windows entry gets from its attributes and reparse tag.
uint32_t kindFromAttributes(uint32_t attributes, uint32_t tag);

// 0: other (not to be read or walked), 1: regular file, 2: folder.
int classifyMode(const FileInfo& info);
int classify(const std::string& path, const FileInfo& info);
bool isRealDir(const std::string& path, const FileInfo& info);
bool cloudOnly(const FileInfo& info);
bool isCloudTag(uint32_t tag);
uint32_t attributes(const FileInfo& info);
// The reparse tag of the entry at path; absent when it is no reparse point (always on Linux).
std::optional<uint32_t> reparseTag(const std::string& path);

// Opens a file for reading with full sharing, never recalling cloud content.
base::Result<std::unique_ptr<git::File>> openShared(const std::string& path);

struct OpenedFile {
  std::unique_ptr<git::File> f;
  FileInfo info;
};
// Opens a regular file that is present on this PC.
base::Result<OpenedFile> openRead(const std::string& path);
// The whole file, when it holds at most bound bytes.
base::Result<std::string> readLimited(const std::string& path, int64_t bound);
// A cloud placeholder seen as the plain file or folder it stands for.
FileInfo plain(const std::string& path, const FileInfo& info);

// The platform's file-information service.
base::Result<FileInfo> lstatPath(const std::string& path);  // links not followed
base::Result<FileInfo> statPath(const std::string& path);   // links followed
// The entries of a folder sorted by name in ascending byte order, each with the information
// of a look-up that does not follow links; entries whose information cannot be read are left
// out.
base::Result<std::vector<FileInfo>> listDir(const std::string& path);
base::Result<std::string> readLink(const std::string& path);

// A read-only view of one folder (a working copy's ".git"), handed to the object store.
class readOnlyFS : public git::FS {
 public:
  explicit readOnlyFS(std::string base) : base_(std::move(base)) {}

  base::Result<std::unique_ptr<git::File>> Open(const std::string& p) override;
  base::Result<FileInfo> Stat(const std::string& p) override;
  base::Result<FileInfo> Lstat(const std::string& p) override;
  base::Result<std::vector<FileInfo>> ReadDir(const std::string& p) override;
  base::Result<std::string> Readlink(const std::string& p) override;
  std::string Join(const std::vector<std::string>& parts) const override;
  std::string Root() const override { return base_; }
  base::Result<std::shared_ptr<git::FS>> Chroot(const std::string& p) override;

  std::string abs(const std::string& p) const;

 private:
  std::string base_;
};

std::shared_ptr<readOnlyFS> newReadOnlyFS(const std::string& folder);

}  // namespace orvane::repos
