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
  return "unknown";
}

Error::Error(std::string message) : Error(ErrorCode::kUnknown, std::move(message)) {}

Error::Error(std::string message, std::shared_ptr<const ErrorDetail> detail)
    : Error(ErrorCode::kUnknown, std::move(message), std::move(detail)) {}

Error::Error(ErrorCode code, std::string message, std::shared_ptr<const ErrorDetail> detail)
    : rep_(std::make_shared<const Rep>(Rep{code, std::move(message), nullptr, std::move(detail)})) {}

Error Error::Wrap(std::string message, Error cause, std::shared_ptr<const ErrorDetail> detail) {
  return Wrap(ErrorCode::kUnknown, std::move(message), std::move(cause), std::move(detail));
}

Error Error::Wrap(ErrorCode code, std::string message, Error cause,
                  std::shared_ptr<const ErrorDetail> detail) {
  Error e(std::string{});
  e.rep_ = std::make_shared<const Rep>(Rep{code, std::move(message),
                                           std::make_unique<const Error>(std::move(cause)),
                                           std::move(detail)});
  return e;
}

ErrorCode Error::code() const {
  ErrorCode found = ErrorCode::kUnknown;
  for (const Error* e = this; e != nullptr; e = e->cause()) {
    if (e->rep_->code != ErrorCode::kUnknown) found = e->rep_->code;
  }
  return found;
}

bool Error::Is(const Error& target) const {
  for (const Error* e = this; e != nullptr; e = e->cause()) {
    if (*e == target) return true;
  }
  return false;
}

}  // namespace quarrix
