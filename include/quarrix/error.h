// Errors are values: every operation that can fail returns a Result<T> or a
// Status, never throws. An Error carries a message and, when it adds context
// to another error, that cause, which stays inspectable through Is().
//
// Errors that callers must recognise (for instance the range reader's
// ErrContentHasChanged) are shared values created once; two errors are the
// same error only when they share identity, never because their messages
// happen to match. An error may also carry a detail (for instance the reply
// of a failed API call), found with As().
#ifndef QUARRIX_ERROR_H_
#define QUARRIX_ERROR_H_

#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace quarrix {

// Facts an error carries beyond its message; subclasses say which.
class ErrorDetail {
 public:
  virtual ~ErrorDetail() = default;
};

// A failure: a message, and possibly the error it wraps and a detail.
class Error {
 public:
  // A new error, distinct from every other.
  explicit Error(std::string message);

  // A new error, distinct from every other, that carries `detail`.
  Error(std::string message, std::shared_ptr<const ErrorDetail> detail);

  // A new error with `message` (which normally already quotes the cause's
  // message) that wraps `cause`, and carries `detail` when one is given.
  static Error Wrap(std::string message, Error cause,
                    std::shared_ptr<const ErrorDetail> detail = nullptr);

  // The text shown to users.
  const std::string& message() const { return rep_->message; }

  // The wrapped error, or nullptr.
  const Error* cause() const { return rep_->cause.get(); }

  // True when this error, or any error it wraps, is `target` itself.
  [[nodiscard]] bool Is(const Error& target) const;

  // The detail of type D of this error or of the nearest error it wraps
  // that has one; nullptr when none has.
  template <class D>
  [[nodiscard]] const D* As() const {
    for (const Error* e = this; e != nullptr; e = e->cause()) {
      if (const auto* d = dynamic_cast<const D*>(e->rep_->detail.get())) return d;
    }
    return nullptr;
  }

  // Identity, not message equality.
  bool operator==(const Error& other) const { return rep_ == other.rep_; }

 private:
  struct Rep {
    std::string message;
    std::unique_ptr<const Error> cause;
    std::shared_ptr<const ErrorDetail> detail;
  };
  std::shared_ptr<const Rep> rep_;
};

// A value of type T or the error that prevented it.
template <class T>
using Result = std::expected<T, Error>;
// Success, or the error that prevented it.
using Status = std::expected<void, Error>;

// Shorthand for `return std::unexpected(Error(...))`.
inline std::unexpected<Error> Fail(std::string message) {
  return std::unexpected(Error(std::move(message)));
}
inline std::unexpected<Error> Fail(Error err) {
  return std::unexpected(std::move(err));
}

// The success value of a Status.
inline Status Ok() { return {}; }

}  // namespace quarrix

#endif  // QUARRIX_ERROR_H_
