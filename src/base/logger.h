// The run's log: "YYYY/MM/DD HH:MM:SS message" in local time, one write per line.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "base/error.h"

namespace orvane::base {

// Where log lines go; each call receives one whole line, newline included.
class Writer {
 public:
  virtual ~Writer() = default;
  struct Written {
    size_t n = 0;
    Error err;
  };
  virtual Written Write(std::string_view bytes) = 0;
};

// Shared by every task of the run: each line is formatted and written under one lock.
class Logger {
 public:
  using Clock = std::function<std::chrono::system_clock::time_point()>;

  // `second` (optional) receives every line too, for example standard error.
  explicit Logger(Writer* primary, Writer* second = nullptr, Clock now = nullptr);

  void Print(std::string_view message);
  template <class... A>
  void Printf(fmt::format_string<A...> f, A&&... args) {
    Print(fmt::format(f, std::forward<A>(args)...));
  }

  // The line Print would write for this message at time t; the line feed is added unless the
  // message ends with one.
  static std::string Line(std::chrono::system_clock::time_point t, std::string_view message);

 private:
  std::mutex mu_;  // keeps both writers in the same order
  Writer* primary_;
  Writer* second_;
  Clock now_;
};

// A Writer that appends to a string, for tests and captures.
class StringWriter : public Writer {
 public:
  Written Write(std::string_view bytes) override {
    std::lock_guard lk(mu_);
    text_.append(bytes);
    return {bytes.size(), {}};
  }
  std::string Text() const {
    std::lock_guard lk(mu_);
    return text_;
  }

 private:
  mutable std::mutex mu_;
  std::string text_;
};

}  // namespace orvane::base
