/*
 * Reads an API reply's body through a reader that stops after kMaxReplyBytes. ReadBounded gathers
 * the whole body into a string, and DecodeInto hands only the first JSON value to a record. Both
 * wrap res.body in the same cap and name the reply's host in the over-limit message. Running out
 * of memory becomes nullopt or a kResourceExhausted error instead of an exception.
 */
#include "quarrix/capped_reply.h"

#include <algorithm>
#include <array>
#include <new>

#include "json/reader.h"

namespace quarrix {
namespace {

// The host (and port) a reply came from, for messages.
std::string ReplyHost(const http::Response& res) {
  // A reply with no request attached, such as one built by hand, has no URL to name.
  if (!res.request) return "the service";
  std::string host(res.request->url.host());
  if (!res.request->url.port().empty()) host += ":" + std::string(res.request->url.port());
  return host;
}

// Hands on the first `limit` bytes of a body; a byte beyond them is an
// error that names the host and the limit.
class CappedReader : public Reader {
 public:
  CappedReader(Reader& src, size_t limit, std::string host)
      : src_(src), left_(limit), limit_(limit), host_(std::move(host)) {}

  Result<size_t> Read(std::span<char> buf) override {
    if (buf.empty()) return 0;
    // With the allowance used up, a one-byte probe tells a body of exactly `limit` bytes (the read
    // gives 0, passed on as the end) from a longer one. A read error also passes through
    // unchanged.
    if (left_ == 0) {
      char probe;
      auto n = src_.Read(std::span(&probe, 1));
      if (!n || *n == 0) return n;
      // The shift turns bytes into MiB: 16 << 20 bytes gives "16 MiB".
      return Fail(ErrorCode::kResourceExhausted, "reply from " + host_ + " is larger than the limit of " +
                  std::to_string(limit_ >> 20) + " MiB");
    }
    // Each read is clipped to what is left, so left_ counts down to zero and never wraps.
    auto n = src_.Read(buf.first(std::min(buf.size(), left_)));
    if (n) left_ -= *n;
    return n;
  }

 private:
  Reader& src_;
  size_t left_;
  size_t limit_;
  std::string host_;
};

}  // namespace

std::optional<std::string> ReadBounded(http::Response& res) try {
  CappedReader body(*res.body, kMaxReplyBytes, ReplyHost(res));
  std::string text;
  std::array<char, 16 * 1024> buf;
  for (;;) {
    auto n = body.Read(buf);
    // A broken body and one over the limit both give nullopt; the caller cannot tell them apart.
    if (!n) return std::nullopt;
    if (*n == 0) return text;
    text.append(buf.data(), *n);
  }
} catch (const std::bad_alloc&) {
  return std::nullopt;
}

Status DecodeInto(http::Response& res, JsonDecodable& record) try {
  CappedReader body(*res.body, kMaxReplyBytes, ReplyHost(res));
  QUARRIX_ASSIGN_OR_RETURN(auto text, json::ReadFirstValue(body));
  // An empty body yields no value, so the record is left as it was.
  if (!text) return Ok();
  return record.UnmarshalJSON(*text);
} catch (const std::bad_alloc&) {
  return Fail(ErrorCode::kResourceExhausted, "out of memory while decoding the reply from " + ReplyHost(res));
}

}  // namespace quarrix
