// Error replies of the API turned into errors: the status's code, the
// "message" of the body, and the reply behind them.
#include "quarrix/api_reply_error.h"

#include <algorithm>
#include <span>
#include <string>
#include <string_view>

#include "base/strings.h"
#include "json/reader.h"
#include "quarrix/capped_reply.h"

namespace quarrix {
namespace {

// Reads a string held in memory.
class StringSource : public Reader {
 public:
  explicit StringSource(std::string_view s) : rest_(s) {}
  Result<size_t> Read(std::span<char> buf) override {
    size_t n = std::min(buf.size(), rest_.size());
    std::copy_n(rest_.data(), n, buf.data());
    rest_.remove_prefix(n);
    return n;
  }

 private:
  std::string_view rest_;
};

// The "message" of an error reply's first JSON value, matched without
// regard to letter case.
std::string ErrorMessage(const std::string& body) {
  StringSource src(body);
  auto text = json::ReadFirstValue(src);
  if (!text || !*text) return "";
  auto v = json::Parse(**text);
  if (!v || !v->IsObject()) return "";
  std::string message;
  for (const auto& [key, value] : v->Members()) {
    if (!base::EqualFold(key, "message")) continue;
    if (!json::DecodeString(value, "message", message)) return "";
  }
  return message;
}

}  // namespace

std::shared_ptr<const ApiReply> ReplyDetail(const http::Response& res) {
  auto d = std::make_shared<ApiReply>();
  d->StatusCode = res.status_code;
  d->Status = res.status;
  d->Header = res.header;
  d->Request = res.request;
  return d;
}

Error WithReply(Error err, const std::shared_ptr<const ApiReply>& reply) {
  if (err.As<ApiReply>()) return err;
  if (!err.As<ErrorDetail>()) return err.WithDetail(reply);
  std::string message = err.message();
  return Error::Wrap(std::move(message), std::move(err), reply);
}

const ApiReply* ReplyOf(const Error& err) { return err.As<ApiReply>(); }

int StatusCode(const Error& err) {
  const ApiReply* r = ReplyOf(err);
  return r ? r->StatusCode : 0;
}

Status CheckResponse(http::Response& res) {
  int code = res.status_code;
  if (code >= 200 && code <= 299) return Ok();
  // The whole body, as far as it is bounded: a message is looked for only
  // in a body read to its end, and nothing of it is left for a decoder.
  std::string message;
  if (auto body = ReadBounded(res)) message = ErrorMessage(*body);
  std::string shown = "unexpected status code " + std::to_string(code);
  if (!message.empty()) shown += ": " + message;
  return Fail(Error(http::CodeOfStatus(code), std::move(shown), ReplyDetail(res)));
}

}  // namespace quarrix
