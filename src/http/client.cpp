/*
 * Sends requests through a transport and maps HTTP status codes to error kinds. When a round trip
 * fails, the error is wrapped with the method and the redacted URL, so the message names what was
 * attempted.
 */
#include "base/strings.h"
#include "quarrix/http.h"

namespace quarrix::http {

// A null transport falls back to the one process-wide default transport.
Client::Client(std::shared_ptr<RoundTripper> t)
    : transport(t ? std::move(t) : DefaultTransport()) {}

ErrorCode CodeOfStatus(int status) {
  switch (status) {
    case 400: return ErrorCode::kInvalidArgument;
    case 401: return ErrorCode::kUnauthenticated;
    case 403: return ErrorCode::kPermissionDenied;
    case 404:
    case 410: return ErrorCode::kNotFound;
    case 408:
    case 504: return ErrorCode::kDeadlineExceeded;
    case 409: return ErrorCode::kAlreadyExists;
    case 429: return ErrorCode::kResourceExhausted;
    default: break;
  }
  // Codes without a case of their own fall into ranges: 418 gives kFailedPrecondition, 503 gives
  // kUnavailable, and 302 or 200 give kUnknown.
  if (status >= 400 && status <= 499) return ErrorCode::kFailedPrecondition;
  if (status >= 500 && status <= 599) return ErrorCode::kUnavailable;
  return ErrorCode::kUnknown;
}

Result<std::unique_ptr<Response>> Client::Do(const Request& req) {
  auto res = transport->RoundTrip(req);
  if (res) return res;
  // "Get", "Post": the method with only its first letter kept upper case.
  std::string op = base::AsciiLower(req.method);
  if (!op.empty() && op[0] >= 'a' && op[0] <= 'z') op[0] = static_cast<char>(op[0] - 32);
  return Fail(Error::Wrap(
      op + " " + base::Quote(req.url.Redacted()) + ": " + res.error().message(), res.error()));
}

}  // namespace quarrix::http
