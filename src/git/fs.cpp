/*
 * Supplies the shared not-found error with its test, and a whole-file read that gathers the
 * content in pieces up to a limit.
 */
#include "git/fs.h"

#include <fmt/format.h>

namespace orvane::git {

const base::Error& ErrNotExist() {
  static const base::Error e("file does not exist", base::ErrorKind::NotFound);
  return e;
}

bool IsNotExist(const base::Error& e) { return e.Is(ErrNotExist()); }

base::Result<std::string> ReadFileLimited(FS& fs, const std::string& path, size_t bound) {
  auto f = fs.Open(path);
  if (!f.ok()) return f.error();
  std::string out;
  char buf[16384];
  base::Error err;
  for (;;) {
    // Never ask for more than one byte past the bound: that byte alone tells "too large".
    size_t want = sizeof buf;
    // With a bound of 20000 the first request is for 16384 bytes and, once that is filled, the
    // next for 3617.
    if (out.size() + want > bound + 1) want = bound + 1 - out.size();
    auto n = (*f)->Read(buf, want);
    if (!n.ok()) {
      err = n.error();
      break;
    }
    // want is at least 1 here, so 0 can only mean the end.
    if (*n == 0) break;
    out.append(buf, *n);
    if (out.size() > bound) {
      err = base::Error(fmt::format("{}: larger than {} bytes", path, bound));
      break;
    }
  }
  if (err) return err;
  return out;
}

}  // namespace orvane::git
