// The remote-control history "remote-history.log": one line per remote command and per live
// session, appended like the log. Past its maximum the older half of its lines is dropped, so the
// person at the PC always finds the latest events.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "base/files.h"
#include "base/logger.h"
#include "base/result.h"

namespace orvane::store {

inline constexpr int64_t kMaxHistorySize = 262144;
inline constexpr char kHistoryName[] = "remote-history.log";

// Shared by every task: each Write (with its trimming) is one indivisible step.
class HistoryFile : public base::Writer {
 public:
  ~HistoryFile() override = default;
  HistoryFile(const HistoryFile&) = delete;
  HistoryFile& operator=(const HistoryFile&) = delete;

  // One call per line. When the file holds more than max bytes, it is first replaced by its
  // newer half (whole lines); when that fails the line is still appended and the next write
  // tries again.
  Written Write(std::string_view bytes) override;
  const std::string& Path() const { return path_; }

 private:
  friend base::Result<std::unique_ptr<HistoryFile>> OpenHistory(const std::string&, int64_t);
  HistoryFile(std::string path, base::File f, int64_t size, int64_t max)
      : path_(std::move(path)), f_(std::move(f)), size_(size), max_(max) {}
  void trim();

  std::mutex mu_;
  const std::string path_;
  base::File f_;  // not open after a failed reopen
  int64_t size_;
  const int64_t max_;
};

// Opens (creating, owner-only) the history for appending.
base::Result<std::unique_ptr<HistoryFile>> OpenHistory(const std::string& path,
                                                       int64_t max = kMaxHistorySize);

// The newer half of text: the lines that start at or after its middle, but always
// the whole last line; empty when no line is ended.
std::string_view newerHalf(std::string_view text);

}  // namespace orvane::store
