#include "base/strings.h"
#include "quarrix/http.h"

namespace quarrix::http {

const Error ErrStalled("no data for longer than the stall limit");

Client::Client(std::shared_ptr<RoundTripper> t)
    : transport(t ? std::move(t) : DefaultTransport()) {}

Result<std::unique_ptr<Response>> Client::Do(const Request& req) {
  auto res = transport->RoundTrip(req);
  if (res) return res;
  // "Get", "Post": the method with only its first letter kept upper case.
  std::string op = base::AsciiLower(req.method);
  if (!op.empty() && op[0] >= 'a' && op[0] <= 'z') op[0] = static_cast<char>(op[0] - 32);
  return std::unexpected(Error::Wrap(
      op + " " + base::Quote(req.url.Redacted()) + ": " + res.error().message(), res.error()));
}

}  // namespace quarrix::http
