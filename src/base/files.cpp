/*
 * Holds the parts of file handling that need no system calls of their own: size limits, listings,
 * error wording and the ownership of an open handle. Reads and writes go down to the internal
 * functions implemented per platform, and their errors come back with the path already in the
 * text. WrapPath relies on that wording to avoid naming a path twice.
 */
#include "base/files.h"

#include "base/files_internal.h"

#include <algorithm>
#include <cstdint>
#include <random>
#include <system_error>

namespace orvane::base {

namespace stdfs = std::filesystem;

Error WrapPath(std::string_view what, const std::string& path, const Error& cause) {
  std::string text = std::string(what) + " " + path;
  const Error inner = cause.Cause();
  if (inner) {
    // The cause is "<op> <path>: <inner>" exactly when it names the path first.
    const std::string& m = cause.Message();
    // For path "x", "open x: access denied" has op 4 and the rest matches, so only the inner cause
    // is wrapped. "open x.tmp: access denied" differs after the "x" and is kept whole, as is "a:
    // open x: ...", whose colon comes before the first space.
    const size_t op = m.find(' ');
    if (op != std::string::npos && op > 0 && m.find(':') > op &&
        m.compare(op + 1, std::string::npos, path + ": " + inner.Message()) == 0)
      return Wrap(std::move(text), inner);
  }
  return Wrap(std::move(text), cause);
}

namespace {
Error listError(const std::string& path, const std::error_code& ec) {
  return Error("listing " + path + ": " + ec.message(), ErrorKind::OS, ec.value());
}
}  // namespace

std::string internal::randomDigits() {
  // One generator per thread, so concurrent writers need no lock.
  static thread_local std::mt19937 rng{std::random_device{}()};
  return std::to_string(rng());
}

Result<std::string> ReadFile(const std::string& path, size_t limit) {
  // One byte past the limit tells a file of exactly limit bytes from a longer one.
  auto r = internal::readUpTo(path, limit == SIZE_MAX ? limit : limit + 1);
  // With limit 9, a file of 10 bytes yields 10 and fails. SIZE_MAX is passed on as it is, because
  // adding one would wrap to 0 and read nothing.
  if (r.ok() && r->size() > limit)
    return Error("read " + path + ": larger than " + std::to_string(limit) + " bytes");
  return r;
}

Result<std::string> ReadFileHead(const std::string& path, size_t limit) {
  return internal::readUpTo(path, limit);
}

Result<std::vector<DirEntry>> ListDir(const std::string& path) {
  std::error_code ec;
  stdfs::directory_iterator it(NativePath(path), ec);
  if (ec) return listError(path, ec);
  std::vector<DirEntry> out;
  for (stdfs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    DirEntry e;
    e.name = PathUTF8(it->path().filename());
    // Separate from ec, so an entry that cannot be examined, such as a dangling link, is listed
    // without a size instead of ending the listing.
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
  // A failed increment turns the iterator into the end one, so the loop stops by itself and the
  // error is seen only here.
  if (ec) return listError(path, ec);
  std::sort(out.begin(), out.end(),
            [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
  return out;
}

File::File(File&& o) noexcept : h_(std::exchange(o.h_, kNone)), path_(std::move(o.path_)) {}

File& File::operator=(File&& o) noexcept {
  // Without this test, assigning a file to itself would close its own handle.
  if (this != &o) {
    if (IsOpen()) (void)Close();  // nobody to tell; the owner dropped the file
    h_ = std::exchange(o.h_, kNone);
    path_ = std::move(o.path_);
  }
  return *this;
}

File::~File() {
  if (IsOpen()) (void)Close();  // nobody to tell; callers that care close first
}

File::Wrote File::Write(std::string_view data) {
  Wrote w;
  if (!IsOpen()) {
    w.err = Error("write " + path_ + ": file already closed");
    return w;
  }
  w.err = internal::writeNative(h_, data, path_, w.n);
  return w;
}

}  // namespace orvane::base
