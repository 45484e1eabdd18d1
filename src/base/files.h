// Files of the agent's own and files it reads, the same on every platform. Paths are UTF-8
// inside the program; they meet the system's encoding only here and in the other *_win.cpp
// files, through conversions that never throw (an invalid byte or an unpaired surrogate becomes
// U+FFFD).
//
// "Owner only" means 0600 for files and 0700 for folders on Linux, and on Windows an access list
// that lets in only the running user and SYSTEM and inherits nothing from the folder above.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/path.h"
#include "base/result.h"

namespace orvane::base {

// ---- Paths (JoinPath, ParentPath, BaseName and the cleaners: base/path.h)

// UTF-8 to the platform's path and back. Lossy, never throwing: std::filesystem's own
// conversions throw under MinGW on invalid UTF-8 and on unpaired surrogates, and read narrow
// strings in the ANSI code page.
std::filesystem::path NativePath(std::string_view utf8);
std::string PathUTF8(const std::filesystem::path& p);

// An environment variable as UTF-8; empty when unset.
std::string GetEnv(const char* name);

// ---- Reading

// The whole file when it holds at most limit bytes. A missing file fails with kind NotFound;
// a longer one fails too ("read <path>: larger than <limit> bytes") and is never read past
// limit + 1 bytes. Files are opened with full sharing, so a program writing one is not
// disturbed.
Result<std::string> ReadFile(const std::string& path, size_t limit);

// The first limit bytes of a file, or all of a shorter one: for the system's own text files
// (/proc, /sys), where only the beginning matters.
Result<std::string> ReadFileHead(const std::string& path, size_t limit);

// One entry of a folder listing.
struct DirEntry {
  std::string name;
  bool dir = false;  // links are followed
  bool sizeKnown = false;
  uintmax_t size = 0;
};
// The entries of a folder sorted by name (byte-wise); an error when it cannot be listed.
Result<std::vector<DirEntry>> ListDir(const std::string& path);

// "what path: cause", naming the path once: from a cause that begins "<op> <path>: ", as the
// errors of these functions do, the cause's own cause is wrapped instead ("opening x: access
// denied", not "opening x: open x: access denied"), so its kind and code stay inspectable.
Error WrapPath(std::string_view what, const std::string& path, const Error& cause);

// ---- The agent's own files

// Creates the folder and its missing parents; the new ones owner-only when asked.
Error MkdirAll(const std::string& dir, bool ownerOnly);
// Removes a file; one that is already gone is no error.
Error RemoveFile(const std::string& path);
// Makes an existing file owner-only, replacing whatever rights it had. A file system without
// rights (FAT) fails with kind Unavailable.
Error ProtectFile(const std::string& path);

struct ReplaceOptions {
  bool ownerOnly = true;
  // The temporary file, in the target's folder: "<tempPrefix><random digits><tempSuffix>",
  // created exclusively, when either is set; otherwise the target's path + ".tmp", replacing
  // any file of that name.
  std::string tempPrefix;
  std::string tempSuffix;
  // Windows refuses to replace a file another program holds open without delete sharing (a
  // backup, a sync client, a virus scanner); the rename is tried again after these waits.
  // Empty: sleep_for.
  std::function<void(std::chrono::milliseconds)> sleep;
};

// The steps of a replacing write, so a caller can word a failure its own way.
enum class ReplaceStep { None, CreateTemp, Protect, Write, Close, Replace };

struct [[nodiscard]] ReplaceResult {
  Error err;  // "<op> <path>: <system message>"
  ReplaceStep step = ReplaceStep::None;
  std::string temp;  // the temporary file's path, once known

  explicit operator bool() const { return static_cast<bool>(err); }  // true on failure
};

// Writes data to a temporary file beside path, flushes it to stable storage, closes it and
// renames it over path, so a reader sees the old content or the new, never half a file. The
// temporary file never outlives a failure.
ReplaceResult WriteFileReplacing(const std::string& path, std::string_view data,
                                 const ReplaceOptions& opt = {});

// How many times the replacing rename is tried, and the wait between tries.
inline constexpr int kReplaceAttempts = 10;
inline constexpr std::chrono::milliseconds kReplaceRetryWait{100};

// ---- Open files

// A file open for appending; closed by the destructor when Close was not called.
class File {
 public:
  File() = default;
  ~File();
  File(File&& o) noexcept;
  File& operator=(File&& o) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  bool IsOpen() const { return h_ != kNone; }
  const std::string& Path() const { return path_; }

  // Writes all of data, or as much as it could with the error.
  struct Wrote {
    size_t n = 0;
    Error err;
  };
  Wrote Write(std::string_view data);
  Result<int64_t> Size() const;
  [[nodiscard]] Error Sync();
  // Closing a closed file gives "invalid argument".
  [[nodiscard]] Error Close();

 private:
  friend Result<File> OpenAppend(const std::string& path, bool empty, bool ownerOnly);
  static constexpr intptr_t kNone = -1;
  File(intptr_t h, std::string path) : h_(h), path_(std::move(path)) {}

  intptr_t h_ = kNone;
  std::string path_;
};

// Opens path for appending, creating it (owner-only when asked) when missing; with empty, its
// content is dropped first. Every write lands at the end even when another program appends to
// the same file.
Result<File> OpenAppend(const std::string& path, bool empty, bool ownerOnly);

}  // namespace orvane::base
