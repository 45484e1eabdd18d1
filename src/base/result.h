// A value or an Error, shaped like std::expected. Reaching for the value of a failed Result ends
// the program with the error's message, in every build: reading past it would be undefined.
#pragma once

#include <cassert>
#include <optional>
#include <utility>

#include "base/error.h"

namespace orvane::base {

// Prints "value of a failed Result: <message>" and aborts.
[[noreturn]] void AbortOnMissingValue(const Error& error);

template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : value_(std::move(value)) {}  // NOLINT: implicit like expected
  Result(Error error) : error_(std::move(error)) { assert(error_); }  // NOLINT

  bool ok() const { return !error_; }
  explicit operator bool() const { return ok(); }

  const Error& error() const { return error_; }
  T& value() & {
    check();
    return *value_;
  }
  const T& value() const& {
    check();
    return *value_;
  }
  T&& value() && {
    check();
    return std::move(*value_);
  }
  T value_or(T other) const { return value_ ? *value_ : std::move(other); }

  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

 private:
  void check() const {
    if (!value_) [[unlikely]]
      AbortOnMissingValue(error_);
  }

  std::optional<T> value_;
  Error error_;
};

}  // namespace orvane::base
