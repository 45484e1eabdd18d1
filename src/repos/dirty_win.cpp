// Windows: FindFirstFileW already gives every entry's attributes, size and time, so a folder
// needs only its path.
#include "repos/dirty_internal.h"

namespace orvane::repos {

base::Error countFolder::open(const std::string& path) {
  path_ = path;
  return {};
}

base::Error countFolder::open(const countFolder&, const char*, const std::string& path) {
  path_ = path;
  return {};
}

base::Error countFolder::list(std::vector<listed>& out, std::string& names) const {
  auto list = listDir(path_);
  if (!list.ok()) return list.error();
  out.reserve(list->size());
  for (FileInfo& fi : *list) {
    listed e;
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

bool countFolder::complete(listed&, const char*) const { return true; }

}  // namespace orvane::repos
