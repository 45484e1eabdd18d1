#include "store/logfile.h"

namespace orvane::store {

base::Result<std::unique_ptr<LogFile>> OpenLog(const std::string& path) { return openLog(path, maxLogSize); }

base::Result<std::unique_ptr<LogFile>> openLog(const std::string& path, int64_t max) {
  auto f = fs::OpenWrite(path, false);
  if (!f) return base::Wrap("opening " + path, f.error());
  auto size = fs::Size(*f, path);
  if (!size) {
    (void)fs::Close(*f, path);
    return base::Wrap("inspecting " + path, size.error());
  }
  std::unique_ptr<LogFile> l(new LogFile(path, *f, *size, max));
  if (l->size > l->max) {
    std::lock_guard lk(l->mu);
    if (auto e = l->truncate()) return e;  // the destructor closes whatever is open
  }
  return l;
}

LogFile::~LogFile() {
  if (f != fs::noHandle) (void)fs::Close(f, path);
}

base::Error LogFile::truncate() {
  // Closed first and forgotten, so a failed reopen never leaves a stale handle to close twice.
  if (f != fs::noHandle) (void)fs::Close(f, path);
  f = fs::noHandle;
  auto nf = fs::OpenWrite(path, true);
  if (!nf) return base::Wrap("truncating " + path, nf.error());
  f = *nf;
  size = 0;
  return {};
}

base::Writer::Written LogFile::Write(std::string_view bytes) {
  std::lock_guard lk(mu);
  if (size > max) {
    if (auto e = truncate()) return {0, e};
  }
  if (f == fs::noHandle) return {0, base::Error("write " + path + ": file already closed")};
  fs::Wrote w = fs::Write(f, bytes, path);
  size += static_cast<int64_t>(w.n);
  return {w.n, w.err};
}

base::Error LogFile::Close() {
  std::lock_guard lk(mu);
  if (f == fs::noHandle) return base::Error("invalid argument");
  fs::Handle h = f;
  f = fs::noHandle;
  return fs::Close(h, path);
}

}  // namespace orvane::store
