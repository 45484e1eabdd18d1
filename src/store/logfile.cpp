#include "store/logfile.h"

#include "store/logfile_internal.h"

namespace orvane::store {

base::Result<std::unique_ptr<LogFile>> OpenLog(const std::string& path) {
  return openLog(path, kMaxLogSize);
}

base::Result<std::unique_ptr<LogFile>> openLog(const std::string& path, int64_t max) {
  auto f = base::OpenAppend(path, false, true);
  if (!f) return base::WrapPath("opening", path, f.error());
  auto size = f->Size();
  if (!size) return base::WrapPath("inspecting", path, size.error());
  std::unique_ptr<LogFile> l(new LogFile(path, std::move(*f), *size, max));
  if (l->size_ > l->max_) {
    std::lock_guard lk(l->mu_);
    if (auto e = l->truncate()) return e;
  }
  return l;
}

base::Error LogFile::truncate() {
  // Closed first, so a failed reopen never leaves a stale handle; the close's own error does
  // not matter for a file about to be emptied.
  if (f_.IsOpen()) (void)f_.Close();
  // Opened for appending like the first time: during a hand-over two copies share this file,
  // and each line must land at its end.
  auto nf = base::OpenAppend(path_, true, true);
  if (!nf) return base::WrapPath("truncating", path_, nf.error());
  f_ = std::move(*nf);
  size_ = 0;
  return {};
}

base::Writer::Written LogFile::Write(std::string_view bytes) {
  std::lock_guard lk(mu_);
  if (size_ > max_) {
    if (auto e = truncate()) return {0, e};
  }
  if (!f_.IsOpen()) return {0, base::Error("write " + path_ + ": file already closed")};
  base::File::Wrote w = f_.Write(bytes);
  size_ += static_cast<int64_t>(w.n);
  return {w.n, w.err};
}

base::Error LogFile::Close() {
  std::lock_guard lk(mu_);
  return f_.Close();
}

}  // namespace orvane::store
