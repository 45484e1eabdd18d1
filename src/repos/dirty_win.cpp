// Windows: FindFirstFileW already gives every entry's attributes, size and time, so a folder
// needs only its path.
#include "repos/dirty_internal.h"

namespace orvane::repos {

base::Error CountFolder::open(const std::string& path) {
  path_ = path;
  return {};
}

base::Error CountFolder::open(const CountFolder&, const char*, const std::string& path) {
  path_ = path;
  return {};
}

base::Error CountFolder::list(std::vector<Listed>& out, std::string& names) const {
  auto list = listDir(path_);
  if (!list.ok()) return list.error();
  out.reserve(list->size());
  for (FileInfo& fi : *list) {
    Listed e;
    e.nameAt = static_cast<uint32_t>(names.size());
    e.nameLen = static_cast<uint32_t>(fi.name.size());
    e.full = true;
    names += fi.name;
    names.push_back('\0');
    fi.name.clear();
    e.info = std::move(fi);
    out.push_back(std::move(e));
  }
  return {};
}

bool CountFolder::complete(Listed&, const char*) const { return true; }

}  // namespace orvane::repos
