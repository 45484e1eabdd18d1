// An in-memory FS for the reader's tests and fuzz targets: files by "/"-separated path,
// folders implied by the files below them.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "git/fs.h"

namespace orvane::git::test {

class MemFS : public FS {
 public:
  std::map<std::string, std::string> files;

  base::Result<std::unique_ptr<File>> Open(const std::string& path) override;
  base::Result<FileInfo> Stat(const std::string& path) override;
  base::Result<FileInfo> Lstat(const std::string& path) override { return Stat(path); }
  base::Result<std::vector<FileInfo>> ReadDir(const std::string& path) override;
  base::Result<std::string> Readlink(const std::string&) override {
    return base::Error("not a link");
  }
  std::string Join(const std::vector<std::string>& parts) const override;
  std::string Root() const override { return "/"; }
  base::Result<std::shared_ptr<FS>> Chroot(const std::string&) override {
    return base::Error("no chroot");
  }

  int opens = 0;  // files opened so far
};

}  // namespace orvane::git::test
