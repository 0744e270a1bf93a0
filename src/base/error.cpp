/*
 * Implements error values held in an immutable shared Rep: a code, a message, an optional wrapped
 * cause, an optional detail and a link to the error it copies. Copies of an Error share one Rep,
 * and equality compares identity rather than message. WithDetail makes a new Rep whose same_as
 * link keeps it equal to the original. code() and Is() walk the chain of causes from the outermost
 * error inward.
 */
#include "quarrix/error.h"

namespace quarrix {

std::string_view ErrorCodeName(ErrorCode code) {
  switch (code) {
    case ErrorCode::kCancelled: return "cancelled";
    case ErrorCode::kUnknown: return "unknown";
    case ErrorCode::kInvalidArgument: return "invalid argument";
    case ErrorCode::kDeadlineExceeded: return "deadline exceeded";
    case ErrorCode::kNotFound: return "not found";
    case ErrorCode::kAlreadyExists: return "already exists";
    case ErrorCode::kPermissionDenied: return "permission denied";
    case ErrorCode::kResourceExhausted: return "resource exhausted";
    case ErrorCode::kFailedPrecondition: return "failed precondition";
    case ErrorCode::kAborted: return "aborted";
    case ErrorCode::kUnavailable: return "unavailable";
    case ErrorCode::kDataLoss: return "data loss";
    case ErrorCode::kUnauthenticated: return "unauthenticated";
  }
  // Reached only for a value that is none of the listed enumerators.
  return "unknown";
}

struct __attribute__((visibility("hidden"))) Error::Rep {
  ErrorCode code = ErrorCode::kUnknown;
  std::string message;
  std::unique_ptr<const Error> cause;
  std::shared_ptr<const ErrorDetail> detail;
  // The error this one is a copy of with another detail (WithDetail): its
  // identity is that one's. Null for an error of its own.
  std::shared_ptr<const Rep> same_as;

  // same_as always names a root Rep, because WithDetail passes on an existing link, so identity
  // takes one step.
  const Rep* identity() const { return same_as ? same_as.get() : this; }
};

Error::Error(std::string message) : Error(ErrorCode::kUnknown, std::move(message)) {}

Error::Error(std::string message, std::shared_ptr<const ErrorDetail> detail)
    : Error(ErrorCode::kUnknown, std::move(message), std::move(detail)) {}

Error::Error(ErrorCode code, std::string message, std::shared_ptr<const ErrorDetail> detail)
    : rep_(std::make_shared<const Rep>(Rep{code, std::move(message), nullptr, std::move(detail), nullptr})) {}

Error Error::Wrap(std::string message, Error cause, std::shared_ptr<const ErrorDetail> detail) {
  return Wrap(ErrorCode::kUnknown, std::move(message), std::move(cause), std::move(detail));
}

Error Error::Wrap(ErrorCode code, std::string message, Error cause,
                  std::shared_ptr<const ErrorDetail> detail) {
  // The empty-message error is only a shell whose rep_ is replaced below.
  Error e(std::string{});
  e.rep_ = std::make_shared<const Rep>(Rep{code, std::move(message),
                                           std::make_unique<const Error>(std::move(cause)),
                                           std::move(detail), nullptr});
  return e;
}

Error Error::WithDetail(std::shared_ptr<const ErrorDetail> detail, ErrorCode code) const {
  Error e(std::string{});
  const Rep& r = *rep_;
  // An error's own code stays; only kUnknown takes the given one, e.g. a plain error plus
  // kUnavailable reports kUnavailable.
  e.rep_ = std::make_shared<const Rep>(Rep{r.code != ErrorCode::kUnknown ? r.code : code, r.message,
                                           r.cause ? std::make_unique<const Error>(*r.cause) : nullptr,
                                           std::move(detail), r.same_as ? r.same_as : rep_});
  return e;
}

const std::string& Error::message() const { return rep_->message; }

const Error* Error::cause() const { return rep_->cause.get(); }

const ErrorDetail* Error::detail() const { return rep_->detail.get(); }

// Two errors built separately with the same message differ; a copy, or a WithDetail result, equals
// its source.
bool Error::operator==(const Error& other) const { return rep_->identity() == other.rep_->identity(); }

ErrorCode Error::code() const {
  ErrorCode found = ErrorCode::kUnknown;
  for (const Error* e = this; e != nullptr; e = e->cause()) {
    // Later, inner links overwrite earlier ones, so the innermost real code wins: kUnavailable
    // wrapping kDataLoss reports kDataLoss, and wrapping a plain error reports kUnavailable.
    if (e->rep_->code != ErrorCode::kUnknown) found = e->rep_->code;
  }
  return found;
}

bool Error::Is(const Error& target) const {
  for (const Error* e = this; e != nullptr; e = e->cause()) {
    // Matching any link means a wrap Is its cause, while the cause is not its wrap.
    if (*e == target) return true;
  }
  return false;
}

}  // namespace quarrix
