// Parsing of HTTP/1.1 request heads. Strict where a lenient parse would hide
// a client bug (bare CR, folded header lines, conflicting lengths), since the
// server exists to test clients.
#ifndef QX_SANDBOX_REQUEST_PARSER_H_
#define QX_SANDBOX_REQUEST_PARSER_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "quarrix/error.h"
#include "sandbox/http_server.h"

namespace sandbox {

// A refused request is an error whose message is a short reason, with this
// detail: the status to answer with.
struct Refusal final : quarrix::ErrorDetail {
  explicit Refusal(int s) : status(s) {}
  int status;
};

// The status that answers the refusal `err`: its Refusal's, else 400.
int RefusalStatus(const quarrix::Error& err);

// The offset just past the blank line that ends the head at the start of
// `buf`, or npos when the head is not complete yet. Lines may end in CRLF or
// in a bare LF.
size_t FindHeadEnd(std::string_view buf);

// Parses a complete head (request line and header lines; the blank line may
// be included). Fills method, target, path, query, version and headers.
quarrix::Result<Request> ParseHead(std::string_view head);

// The length of the request's body from its Content-Length, 0 when it has
// none. Transfer codings are refused (411): uploads must state their length.
quarrix::Result<int64_t> BodyLength(const Request& req, int64_t max_body);

// Whether the connection stays open after this request's reply, as far as
// the request is concerned: HTTP/1.1 unless "Connection: close", HTTP/1.0
// only with "Connection: keep-alive".
bool RequestAllowsKeepAlive(const Request& req);

// Whether a comma-separated header value lists `token` (case-insensitive).
bool HeaderHasToken(std::string_view value, std::string_view token);

}  // namespace sandbox

#endif  // QX_SANDBOX_REQUEST_PARSER_H_
