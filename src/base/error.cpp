/*
 * Builds errors as links of a chain that are never changed once made and are shared between
 * copies. Wrapping joins the cause's text into the new link at once, so reading a message needs no
 * walk, while the kind and identity tests follow the cause pointers inwards from the outermost
 * link.
 */
#include "base/error.h"

namespace orvane::base {

Error::Error(std::string message, ErrorKind kind, long code) {
  auto r = std::make_shared<Rep>();
  r->text = std::move(message);
  r->kind = kind;
  r->code = code;
  rep_ = std::move(r);
}

Error Error::Wrap(std::string message, const Error& cause) {
  // Wrapping success still gives an error, with the message alone and no ": " after it.
  if (!cause) return Error(std::move(message));
  auto r = std::make_shared<Rep>();
  r->text = std::move(message);
  r->text += ": ";
  r->text += cause.Message();
  r->cause = cause.rep_;
  return Error(std::shared_ptr<const Rep>(std::move(r)));
}

const std::string& Error::Message() const {
  static const std::string empty;
  return rep_ ? rep_->text : empty;
}

bool Error::Is(ErrorKind kind) const {
  for (auto r = rep_; r; r = r->cause) {
    if (r->kind == kind) return true;
  }
  return false;
}

bool Error::Is(const Error& target) const {
  // An empty target stands for success, so it matches only an empty error and never the end of a
  // chain.
  if (!target.rep_) return !rep_;
  for (auto r = rep_; r; r = r->cause) {
    if (r == target.rep_) return true;
  }
  return false;
}

const Error& Cancelled() {
  // Made on the first call and kept, so every caller gets the same Rep and the identity test
  // works.
  static const Error e("context canceled", ErrorKind::Cancelled);
  return e;
}

const Error& DeadlineExceeded() {
  static const Error e("context deadline exceeded", ErrorKind::DeadlineExceeded);
  return e;
}

Error OSError(long code) {
  return Error(SystemMessage(code), IsNotFoundCode(code) ? ErrorKind::NotFound : ErrorKind::OS,
               code);
}

Error OSError(std::string_view what, long code) { return Wrap(std::string(what), OSError(code)); }

}  // namespace orvane::base
