// Windows: FindFirstFileW already gives every entry's attributes, size and time.
#include "repos/dirty.h"

namespace orvane::repos {

base::Error listForCount(const std::string& path, std::vector<listed>& out, std::string& names) {
  auto list = listDir(path);
  if (!list.ok()) return list.error();
  out.reserve(list->size());
  for (FileInfo& fi : *list) {
    listed e;
    e.nameAt = static_cast<uint32_t>(names.size());
    e.nameLen = static_cast<uint32_t>(fi.name.size());
    names += fi.name;
    fi.name.clear();
    e.info = std::move(fi);
    out.push_back(std::move(e));
  }
  return {};
}

}  // namespace orvane::repos
