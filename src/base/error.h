// Errors are values: an empty Error is success.
#pragma once

#include <any>
#include <memory>
#include <string>
#include <string_view>
#include <typeinfo>
#include <utility>

namespace orvane::base {

// The errors the program tells apart.
enum class ErrorKind {
  None,
  Cancelled,         // the run's cancellation ended
  DeadlineExceeded,  // a deadline or time-out passed
  NotFound,          // a file, key or object does not exist
  OS,                // an operating-system error; Error::Code() holds errno or GetLastError()
  HTTP,              // a non-2xx answer of the back end (payload: api::HTTPError)
  Failure,           // a refused remote command (payload: remote::Failure)
  Unavailable,       // a system action does not exist here
  NoPermission,      // the operating system did not allow an action
};

class [[nodiscard]] Error {
 public:
  Error() = default;  // success
  explicit Error(std::string message, ErrorKind kind = ErrorKind::None, long code = 0);

  // "message: cause" with the cause kept for Is/As.
  static Error Wrap(std::string message, const Error& cause);
  // An error carrying a typed payload that As<T>() finds again.
  template <class T>
  static Error WithPayload(std::string message, ErrorKind kind, T payload) {
    auto r = std::make_shared<Rep>();
    r->text = std::move(message);
    r->kind = kind;
    r->payload = std::move(payload);
    return Error(std::shared_ptr<const Rep>(std::move(r)));
  }
  // An error made once and compared by identity (Go's sentinel errors).
  static Error Sentinel(std::string message, ErrorKind kind = ErrorKind::None) {
    return Error(std::move(message), kind);
  }

  bool ok() const { return rep_ == nullptr; }
  explicit operator bool() const { return rep_ != nullptr; }  // true when this is an error

  // The whole text, causes included.
  const std::string& Message() const;
  // This link's kind and code (ErrorKind::None / 0 on success).
  ErrorKind Kind() const { return rep_ ? rep_->kind : ErrorKind::None; }
  long Code() const { return rep_ ? rep_->code : 0; }
  // The wrapped cause; empty when there is none.
  Error Cause() const { return rep_ && rep_->cause ? Error(rep_->cause) : Error(); }

  // Walks the chain: true when some link has this kind.
  bool Is(ErrorKind kind) const;
  // Walks the chain: true when some link is this very error (a sentinel).
  bool Is(const Error& target) const;
  // Walks the chain for a payload of type T; nullptr when none.
  template <class T>
  const T* As() const {
    for (auto r = rep_; r; r = r->cause) {
      if (const T* p = std::any_cast<T>(&r->payload)) return p;
    }
    return nullptr;
  }

  friend bool operator==(const Error& a, const Error& b) { return a.rep_ == b.rep_; }

 private:
  struct Rep {
    std::string text;
    ErrorKind kind = ErrorKind::None;
    long code = 0;
    std::shared_ptr<const Rep> cause;
    std::any payload;
  };
  explicit Error(std::shared_ptr<const Rep> r) : rep_(std::move(r)) {}
  std::shared_ptr<const Rep> rep_;
};

// The errors of a cancelled run and of a passed deadline (Go's context.Canceled /
// DeadlineExceeded).
const Error& Cancelled();
const Error& DeadlineExceeded();

// An operating-system error: "<what>: <system message>" with the code kept.
// OSError(code) alone gives just the system's message. Implemented per platform.
Error OSError(long code);
Error OSError(std::string_view what, long code);
// The calling thread's last error (errno, or GetLastError() on Windows).
Error LastOSError(std::string_view what);
// The text the system gives for an error code, as UTF-8.
std::string SystemMessage(long code);
// Whether an OS error code means "does not exist" (ENOENT, ERROR_FILE_NOT_FOUND, ...).
bool IsNotFoundCode(long code);

// "message: cause" (Go's fmt.Errorf("...: %w", cause)).
inline Error Wrap(std::string message, const Error& cause) {
  return Error::Wrap(std::move(message), cause);
}

}  // namespace orvane::base
