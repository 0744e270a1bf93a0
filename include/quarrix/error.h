/// @file
/// Errors are values: every operation that can fail returns a Result<T> or a
/// Status, never throws. An Error carries a message and, when it adds context
/// to another error, that cause, which stays inspectable through Is().
///
/// Errors that callers must recognise (for instance the range reader's
/// ErrContentHasChanged) are shared values created once; two errors are the
/// same error only when they share identity, never because their messages
/// happen to match. An error may also carry a detail (for instance the reply
/// of a failed API call), found with As().
///
/// Every error also has a kind, an ErrorCode (one of a small fixed set, with
/// the numbers of the canonical status codes), so that a caller can branch
/// on what went wrong without knowing every shared error value:
///
/// <table>
/// <tr><th>code<th>errors that have it
/// <tr><td>kCancelled<td>ErrCanceled: the context was cancelled
/// <tr><td>kDeadlineExceeded<td>ErrDeadlineExceeded: the context's deadline
///     passed; ErrTimeout: the job was unfinished after the wait limit
/// <tr><td>kInvalidArgument<td>a bad box, centre or size; an invalid job id,
///     file name or base URL; the service's 400
/// <tr><td>kNotFound<td>the service's 404; a file that the job does not list
///     or the archive does not hold; a missing local folder
/// <tr><td>kAlreadyExists<td>ErrAlreadyExists: a download's target is taken
/// <tr><td>kPermissionDenied<td>the service's 403; a local file that may not
///     be written
/// <tr><td>kUnauthenticated<td>the service's 401
/// <tr><td>kResourceExhausted<td>ErrRateLimit (the client's own window) and
///     the service's 429; a reply over its size limit; a full disk
/// <tr><td>kFailedPrecondition<td>ErrContentHasChanged: the archive changed;
///     a download host that does not serve ranges; other 4xx of the API
/// <tr><td>kAborted<td>ErrJobFailed: the job ended in state failed
/// <tr><td>kUnavailable<td>the service's 5xx; a connection that could not be
///     made, broke or stalled (ErrStalled); a TLS failure
/// <tr><td>kDataLoss<td>ErrChecksum; an entry shorter than its size; a
///     damaged archive
/// <tr><td>kUnknown<td>anything else, such as a reply that does not decode
/// </table>
///
/// Wrapping keeps the code of the innermost error that has one: "could not
/// download file x.stl: zip: checksum error" is kDataLoss.
#include "quarrix/export.h"  // first: the language check
#if !defined(QUARRIX_ERROR_H_) && defined(QUARRIX_CXX20)
#define QUARRIX_ERROR_H_

#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "quarrix/expected.h"
#include "quarrix/export.h"

namespace quarrix {

/// What kind of failure an error is; the table of quarrix/error.h says which
/// failures have which code. The numbers are
/// those of the canonical codes.
enum class ErrorCode : int {
  kCancelled = 1,
  kUnknown = 2,
  kInvalidArgument = 3,
  kDeadlineExceeded = 4,
  kNotFound = 5,
  kAlreadyExists = 6,
  kPermissionDenied = 7,
  kResourceExhausted = 8,
  kFailedPrecondition = 9,
  kAborted = 10,
  kUnavailable = 14,
  kDataLoss = 15,
  kUnauthenticated = 16,
};

/// The code's name in lower case words: "not found", "data loss"...
[[nodiscard]] QUARRIX_EXPORT std::string_view ErrorCodeName(ErrorCode code);

/// Facts an error carries beyond its message; subclasses say which.
class QUARRIX_EXPORT ErrorDetail {
 public:
  virtual ~ErrorDetail() = default;
};

/// A failure: a message, a code, and possibly the error it wraps and a
/// detail. Errors never change once made: copies may be used on any threads.
class QUARRIX_EXPORT Error {
 public:
  /// A new error, distinct from every other, of code kUnknown unless it
  /// wraps one that has a code.
  explicit Error(std::string message);

  /// A new error, distinct from every other, that carries `detail`.
  Error(std::string message, std::shared_ptr<const ErrorDetail> detail);

  /// A new error of kind `code`, distinct from every other.
  Error(ErrorCode code, std::string message, std::shared_ptr<const ErrorDetail> detail = nullptr);

  /// A new error with `message` (which normally already quotes the cause's
  /// message) that wraps `cause`, and carries `detail` when one is given.
  /// Its code is the cause's.
  static Error Wrap(std::string message, Error cause,
                    std::shared_ptr<const ErrorDetail> detail = nullptr);

  /// As above, for a wrapper whose own code counts when the cause has none
  /// (kUnknown).
  static Error Wrap(ErrorCode code, std::string message, Error cause,
                    std::shared_ptr<const ErrorDetail> detail = nullptr);

  /// The same error carrying `detail` (in place of a detail of its own):
  /// equal to this one (==, Is), with its message, cause and code; `code`
  /// counts when it has none (kUnknown). How a shared value comes back with
  /// what caused it, say the reply that a range request got.
  [[nodiscard]] Error WithDetail(std::shared_ptr<const ErrorDetail> detail,
                                 ErrorCode code = ErrorCode::kUnknown) const;

  /// The text shown to users.
  [[nodiscard]] const std::string& message() const;

  /// The code of the innermost error of the chain that has one other than
  /// kUnknown; kUnknown when none has.
  [[nodiscard]] ErrorCode code() const;

  /// The wrapped error, or nullptr.
  [[nodiscard]] const Error* cause() const;

  /// True when this error, or any error it wraps, is `target` itself.
  [[nodiscard]] bool Is(const Error& target) const;

  /// The detail of type D of this error or of the nearest error it wraps
  /// that has one; nullptr when none has.
  template <class D>
  [[nodiscard]] const D* As() const {
    for (const Error* e = this; e != nullptr; e = e->cause()) {
      if (const auto* d = dynamic_cast<const D*>(e->detail())) return d;
    }
    return nullptr;
  }

  /// Identity, not message equality: an error is equal to itself, its
  /// copies, and what WithDetail makes of them.
  [[nodiscard]] bool operator==(const Error& other) const;

 private:
  // The detail of this error alone, not of those it wraps.
  const ErrorDetail* detail() const;
  // The state stays in the library: errors keep their layout, a pointer,
  // whatever they come to carry.
  struct Rep;
  std::shared_ptr<const Rep> rep_;
};

/// The code of `err`: err.code().
[[nodiscard]] inline ErrorCode CodeOf(const Error& err) { return err.code(); }

/// A value of type T or the error that prevented it.
template <class T>
using Result = Expected<T, Error>;
/// Success, or the error that prevented it.
using Status = Expected<void, Error>;

/// Shorthand for `return Unexpected(Error(...))`.
///@{
inline Unexpected<Error> Fail(std::string message) {
  return Unexpected<Error>(Error(std::move(message)));
}
inline Unexpected<Error> Fail(ErrorCode code, std::string message) {
  return Unexpected<Error>(Error(code, std::move(message)));
}
inline Unexpected<Error> Fail(Error err) {
  return Unexpected<Error>(std::move(err));
}
///@}

/// The success value of a Status.
inline Status Ok() { return {}; }

}  // namespace quarrix

/// Evaluates `expr`, a Status or any Result<T>; when it failed, returns its
/// error from the function around it, which returns a Status or any
/// `Result<U>`:
/// @code
/// QUARRIX_RETURN_IF_ERROR(job.Download("models", opts));
/// @endcode
#define QUARRIX_RETURN_IF_ERROR(expr)                                                     \
  do {                                                                                    \
    if (auto quarrix_status_ = (expr); !quarrix_status_.has_value()) {                    \
      return ::quarrix::Unexpected<::quarrix::Error>(std::move(quarrix_status_).error()); \
    }                                                                                     \
  } while (false)

/// Evaluates `expr`, a Result<T>; when it failed, returns its error from the
/// function around it (which returns a Status or any `Result<U>`), otherwise
/// moves the value into `lhs`, a new variable or an existing one:
/// @code
/// QUARRIX_ASSIGN_OR_RETURN(auto job, client->SimpleExport->CreateExport(ctx, config));
/// QUARRIX_ASSIGN_OR_RETURN(job, client->Export->WaitForExportJob(ctx, job));
/// @endcode
/// It stands for several statements: not as the body of an if without braces.
#define QUARRIX_ASSIGN_OR_RETURN(lhs, expr) \
  QUARRIX_ASSIGN_OR_RETURN_IMPL_(QUARRIX_CONCAT_(quarrix_result_, __COUNTER__), lhs, expr)

#define QUARRIX_ASSIGN_OR_RETURN_IMPL_(result, lhs, expr)                        \
  auto result = (expr);                                                          \
  if (!result.has_value()) {                                                     \
    return ::quarrix::Unexpected<::quarrix::Error>(std::move(result).error());  \
  }                                                                              \
  lhs = std::move(*result)
#define QUARRIX_CONCAT_(a, b) QUARRIX_CONCAT_IMPL_(a, b)
#define QUARRIX_CONCAT_IMPL_(a, b) a##b

#endif  // QUARRIX_ERROR_H_
