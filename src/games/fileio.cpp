/*
 * Converts between UTF-8 strings and file system paths and lists a folder's entries sorted by
 * name.
 */
#include "games/fileio.h"

#include <algorithm>
#include <system_error>

namespace orvane::games {

namespace fs = std::filesystem;

fs::path toPath(std::string_view utf8) {
  std::u8string s(utf8.size(), u8'\0');
  // Copied byte for byte into char8_t, the type that makes fs::path read the text as UTF-8.
  std::copy(utf8.begin(), utf8.end(), reinterpret_cast<char*>(s.data()));
  return fs::path(s);
}

std::string fromPath(const fs::path& p) {
  std::u8string s = p.u8string();
  return std::string(s.begin(), s.end());
}

base::Result<std::vector<dirEntry>> listDir(std::string_view path) {
  std::error_code ec;
  fs::directory_iterator it(toPath(path), ec);
  if (ec) return base::Error("listing " + std::string(path) + ": " + ec.message(), base::ErrorKind::OS, ec.value());
  std::vector<dirEntry> out;
  for (fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    dirEntry e;
    e.name = fromPath(it->path().filename());
    // A separate code, so that one entry that cannot be examined stays listed without a size and
    // does not fail the whole listing.
    std::error_code ec2;
    e.dir = it->is_directory(ec2);
    if (!e.dir) {
      uintmax_t n = it->file_size(ec2);
      if (!ec2) {
        e.sizeKnown = true;
        e.size = n;
      }
    }
    out.push_back(std::move(e));
  }
  // A failed increment turns the iterator into the end one, so its error is picked up here and no
  // partial list is returned.
  if (ec) return base::Error("listing " + std::string(path) + ": " + ec.message(), base::ErrorKind::OS, ec.value());
  std::sort(out.begin(), out.end(), [](const dirEntry& a, const dirEntry& b) { return a.name < b.name; });
  return out;
}

}  // namespace orvane::games
