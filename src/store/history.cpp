#include "store/history.h"

namespace orvane::store {

std::string_view newerHalf(std::string_view text) {
  // A line that starts at the middle belongs to the newer half.
  const size_t mid = text.size() / 2;
  size_t nl = text.find('\n', mid > 0 ? mid - 1 : 0);
  if (nl == std::string_view::npos) return {};
  // A long newest line that reaches back past the middle is kept whole.
  if (nl + 1 == text.size() && mid > 0) {
    size_t before = text.rfind('\n', mid - 1);
    return before == std::string_view::npos ? text : text.substr(before + 1);
  }
  return text.substr(nl + 1);
}

base::Result<std::unique_ptr<HistoryFile>> OpenHistory(const std::string& path, int64_t max) {
  auto f = base::OpenAppend(path, false, true);
  if (!f) return base::Wrap("opening " + path, f.error());
  auto size = f->Size();
  if (!size) return base::Wrap("inspecting " + path, size.error());
  return std::unique_ptr<HistoryFile>(new HistoryFile(path, std::move(*f), *size, max));
}

void HistoryFile::trim() {
  // Closed first: Windows cannot replace a file this process holds open.
  if (f_.IsOpen()) (void)f_.Close();
  // A file made much larger by someone else is started afresh rather than read whole; one that
  // cannot be read is left as it is, and appended to.
  const int64_t limit = max_ * 2 + 65536;
  if (size_ > limit) {
    (void)base::WriteFileReplacing(path_, "");
  } else if (auto text = base::ReadFile(path_, static_cast<size_t>(limit))) {
    (void)base::WriteFileReplacing(path_, newerHalf(*text));
  }
  auto nf = base::OpenAppend(path_, false, true);
  if (!nf) return;
  f_ = std::move(*nf);
  auto size = f_.Size();
  size_ = size ? *size : 0;
}

base::Writer::Written HistoryFile::Write(std::string_view bytes) {
  std::lock_guard lk(mu_);
  if (size_ > max_ || !f_.IsOpen()) trim();
  if (!f_.IsOpen()) return {0, base::Error("write " + path_ + ": cannot open it")};
  base::File::Wrote w = f_.Write(bytes);
  size_ += static_cast<int64_t>(w.n);
  return {w.n, w.err};
}

}  // namespace orvane::store
