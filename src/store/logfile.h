// The log "agent.log": appended to, and emptied once it has grown past its maximum (no rotation).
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

inline constexpr int64_t kMaxLogSize = 1048576;

// Shared by every task of the program: each Write (with its emptying) and Close is one
// indivisible step.
class LogFile : public base::Writer {
 public:
  ~LogFile() override = default;
  LogFile(const LogFile&) = delete;
  LogFile& operator=(const LogFile&) = delete;

  // One call per log line; each is indivisible. When the file holds more than max bytes it is
  // emptied first; if that fails the line is lost and the next write tries again.
  Written Write(std::string_view bytes) override;
  // Closing twice gives "invalid argument".
  base::Error Close();

 private:
  friend base::Result<std::unique_ptr<LogFile>> openLog(const std::string& path, int64_t max);
  LogFile(std::string path, base::File f, int64_t size, int64_t max)
      : path_(std::move(path)), f_(std::move(f)), size_(size), max_(max) {}
  base::Error truncate();

  std::mutex mu_;
  std::string path_;
  base::File f_;  // not open once closed
  int64_t size_;
  int64_t max_;
};

// The log with a maximum of kMaxLogSize (1 MiB).
base::Result<std::unique_ptr<LogFile>> OpenLog(const std::string& path);

}  // namespace orvane::store
