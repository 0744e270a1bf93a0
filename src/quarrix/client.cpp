#include "quarrix/client.h"

#include <boost/json/value.hpp>

#include <algorithm>

#include "base/saturate.h"
#include "base/strings.h"
#include "json/reader.h"
#include "quarrix/auth_transport.h"
#include "quarrix/capped_reply.h"
#include "quarrix/client_impl.h"
#include "retry/resuming_reader.h"

#ifndef QX_SERVICE_DOMAIN
#define QX_SERVICE_DOMAIN "quarrix.com"
#endif

namespace quarrix {
namespace {

constexpr const char* kDefaultBaseUrl = "https://" QX_SERVICE_DOMAIN "/api/";

// The reply's status line and headers, for the error that follows it.
std::shared_ptr<const ApiReply> ReplyDetail(const http::Response& res) {
  auto d = std::make_shared<ApiReply>();
  d->StatusCode = res.status_code;
  d->Status = res.status;
  d->Header = res.header;
  d->Request = res.request;
  return d;
}

// `err` unchanged in its message and identity, now carrying the reply. An
// error with a detail of its own keeps it inside a wrap beside the reply.
Error WithReply(Error err, const std::shared_ptr<const ApiReply>& reply) {
  if (err.As<ApiReply>()) return err;
  if (!err.As<ErrorDetail>()) return err.WithDetail(reply);
  std::string message = err.message();
  return Error::Wrap(std::move(message), std::move(err), reply);
}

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
  if (!v || !v->is_object()) return "";
  std::string message;
  for (const auto& kv : v->get_object()) {
    if (!base::EqualFold(kv.key(), "message")) continue;
    if (!json::DecodeString(kv.value(), "message", message)) return "";
  }
  return message;
}

}  // namespace

const Error ErrRateLimit(ErrorCode::kResourceExhausted, "rate limit exceeded");
const Error ErrJobFailed(ErrorCode::kAborted, "export job failed");
const Error ErrTimeout(ErrorCode::kDeadlineExceeded, "timeout");

const ApiReply* ReplyOf(const Error& err) { return err.As<ApiReply>(); }

int StatusCode(const Error& err) {
  const ApiReply* r = ReplyOf(err);
  return r ? r->StatusCode : 0;
}

std::unique_ptr<Client> NewClient(std::shared_ptr<http::Client> httpClient, std::string apiToken,
                                  const ClientOptions& options) {
  if (!httpClient) httpClient = std::make_shared<http::Client>();
  std::unique_ptr<Client> c(new Client());
  Client::Impl& impl = *c->impl_;
  impl.client = httpClient;
  impl.env_ = ClientEnv(options);
  impl.options_ = options;
  impl.scope_ = std::make_shared<ClientScope>();
  impl.scope_->owner = c.get();
  // The token goes on the HTTP client the caller gave, in place: whatever
  // anybody sends through it to the API's host from now on carries it.
  auto inner = httpClient->transport ? httpClient->transport : http::DefaultTransport();
  httpClient->transport = AuthTransport(std::move(apiToken), std::move(inner), impl.scope_);
  c->initalize();
  return c;
}

Client::Client() : impl_(std::make_unique<Impl>()) {}

Client::~Client() {
  if (!impl_->scope_) return;
  std::lock_guard lock(impl_->scope_->mu);
  impl_->scope_->owner = nullptr;
}

void Client::initalize() {
  Impl& impl = *impl_;
  if (!impl.client) impl.client = std::make_shared<http::Client>();
  if (!BaseUrl) BaseUrl = *Url::Parse(kDefaultBaseUrl);
  if (UserAgent.empty()) UserAgent = std::string(defaultUserAgent);
  impl.simple_export_.client_ = this;
  impl.export_.client_ = this;
  SimpleExport = &impl.simple_export_;
  Export = &impl.export_;
  impl.rate.limit = impl.options_.rate_limit;
  impl.rate.reset = base::SaturatingAdd(impl.env_.clock->Now(), impl.options_.rate_window);
}

Result<http::Request> Client::NewRequest(std::string_view method, std::string_view urlStr,
                                         const JsonEncodable* body) const {
  std::string base_text = BaseUrl ? BaseUrl->String() : "";
  if (!BaseUrl || !BaseUrl->path().ends_with('/')) {
    return Fail(ErrorCode::kInvalidArgument,
                "BaseURL must have a trailing slash, but " + base::Quote(base_text) + " does not");
  }
  QUARRIX_ASSIGN_OR_RETURN(auto ref, Url::Parse(urlStr));
  QUARRIX_ASSIGN_OR_RETURN(auto u, BaseUrl->ResolveReference(ref));

  std::shared_ptr<const std::string> buf;
  if (body) {
    QUARRIX_ASSIGN_OR_RETURN(auto text, body->MarshalJSON());
    buf = std::make_shared<const std::string>(std::move(text));
  }
  QUARRIX_ASSIGN_OR_RETURN(auto req, http::NewRequest(std::string(method), u.String(), buf));
  if (!UserAgent.empty()) req.header.Set("User-Agent", UserAgent);
  if (body) req.header.Set("Content-Type", "application/json");
  req.header.Set("Accept", "application/json");
  return req;
}

Result<Response> Client::Do(const Context& ctx, const http::Request& req, Target v) {
  if (!ctx) return Fail(ErrorCode::kInvalidArgument, "context must be non-nil");
  http::Request sent = req.WithContext(ctx);
  QUARRIX_RETURN_IF_ERROR(impl_->takeRateSlot(ctx));
  QUARRIX_ASSIGN_OR_RETURN(std::unique_ptr<http::Response> reply, [&] {
    SendingAs own(impl_->scope_.get());
    return impl_->client->Do(sent);
  }());
  http::Response& res = *reply;
  Status outcome = CheckResponse(res);
  bool status_ok = outcome.has_value();
  if (auto* sink = std::get_if<Writer*>(&v)) {
    auto copied = Copy(**sink, *res.body);
    // A failed status stays a failure whatever the copy did.
    if (status_ok && !copied) outcome = Fail(copied.error());
  } else if (auto* record = std::get_if<JsonDecodable*>(&v); record && status_ok) {
    // After a failed status the body is an error page, not the record: the
    // status is what the caller must see.
    outcome = DecodeInto(res, **record);
  }
  if (!status_ok) (void)res.body->Close();
  if (!outcome) return Fail(WithReply(outcome.error(), ReplyDetail(res)));
  return Response(std::move(reply));
}

namespace {

// The pause before the next attempt at a request that is safe to repeat,
// after `failed` attempts ended with `err` at the last; or the error that
// ends the tries. A Retry-After date is read against `now`.
Result<std::chrono::milliseconds> ApiPause(const retry::Policy& p, const Error& err, int failed,
                                           std::chrono::system_clock::time_point now) {
  if (failed >= p.attempts) return Fail(err);
  const ApiReply* reply = ReplyOf(err);
  int status = reply ? reply->StatusCode : 0;
  auto doubling = retry::DoublingPause(p, failed);
  if (status >= 500 || status == 429) {
    auto asked = retry::ParseRetryAfter(reply->Header.Get("Retry-After"), now);
    if (!asked) {
      if (status == 429) return Fail(err);  // busy, but for how long?
      return doubling;
    }
    if (*asked > p.longest_retry_after) {
      return Fail(Error::Wrap("service asked to retry after " + std::to_string(asked->count()) + " s", err));
    }
    return base::SaturatingCast<std::chrono::milliseconds>(*asked);
  }
  // A connection that could not be made, or broke before or during a reply.
  if (status < 300 && err.code() == ErrorCode::kUnavailable) return doubling;
  return Fail(err);
}

}  // namespace

Result<ExportJob> Client::Impl::retried(const Context& ctx, const std::function<Result<ExportJob>()>& attempt) {
  auto got = attempt();
  if (!options_.retry) return got;
  for (int failed = 1; !got; ++failed) {
    QUARRIX_ASSIGN_OR_RETURN(auto pause, ApiPause(*options_.retry, got.error(), failed, env_.wall_clock()));
    env_.clock->Sleep(ctx, pause);
    QUARRIX_RETURN_IF_ERROR(ctx.Err());
    got = attempt();
  }
  return got;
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
