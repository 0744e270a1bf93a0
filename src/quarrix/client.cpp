#include "quarrix/client.h"

#include <boost/json/value.hpp>

#include <algorithm>
#include <array>
#include <new>

#include "base/saturate.h"
#include "base/strings.h"
#include "json/reader.h"
#include "quarrix/client_impl.h"
#include "retry/resuming_reader.h"

#ifndef QX_SERVICE_DOMAIN
#define QX_SERVICE_DOMAIN "quarrix.com"
#endif

namespace quarrix {
namespace {

// The most of a reply body that is decoded or examined. A job record that
// lists 66,000 files takes some 2.6 MB, and this leaves room for several
// times as many; beyond it is a broken or hostile service, and refusing it
// keeps memory bounded (decoding takes a few times the text).
constexpr size_t kMaxReplyBytes = 16 << 20;
constexpr const char* kDefaultBaseUrl = "https://" QX_SERVICE_DOMAIN "/api/";

// Adds the bearer token to a copy of each request and hands the copy on.
class roundTripperFunc : public http::RoundTripper {
 public:
  using Fn = std::function<Result<std::unique_ptr<http::Response>>(const http::Request&)>;
  explicit roundTripperFunc(Fn fn) : fn_(std::move(fn)) {}
  Result<std::unique_ptr<http::Response>> RoundTrip(const http::Request& req) override {
    return fn_(req);
  }

 private:
  Fn fn_;
};

// The port a URL names, or its scheme's default one.
std::string_view EffectivePort(const Url& u) {
  if (!u.port().empty()) return u.port();
  if (base::EqualFold(u.scheme(), "https")) return "443";
  if (base::EqualFold(u.scheme(), "http")) return "80";
  return "";
}

// Whether `u` has the scheme, host and port of `base`.
bool SameOrigin(const Url& u, const Url& base) {
  return base::EqualFold(u.scheme(), base.scheme()) && base::EqualFold(u.host(), base.host()) &&
         EffectivePort(u) == EffectivePort(base);
}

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

}  // namespace

// What the authenticating transport knows of its client: the client, for
// as long as it lives, whose BaseUrl names the host the token belongs to.
struct ClientScope {
  std::mutex mu;
  const Client* owner = nullptr;

  // Whether `u` is on the API's own scheme, host and port.
  bool Covers(const Url& u) {
    std::lock_guard lock(mu);
    return owner && owner->BaseUrl && SameOrigin(u, *owner->BaseUrl);
  }
};

namespace {

// The client whose Do is sending on this thread, while it sends. Several
// clients made on one HTTP client each wrap its transport in turn; a
// client's own request passes the others' layers untouched, whatever their
// scope, and gets the token of its own.
thread_local const ClientScope* tls_sender = nullptr;

// Marks the requests sent on this thread, while it lives, as `scope`'s own.
class SendingAs {
 public:
  explicit SendingAs(const ClientScope* scope) : saved_(tls_sender) { tls_sender = scope; }
  ~SendingAs() { tls_sender = saved_; }
  SendingAs(const SendingAs&) = delete;
  SendingAs& operator=(const SendingAs&) = delete;

 private:
  const ClientScope* saved_;
};

// Adds the token to the requests that `scope` covers. Requests to any other
// place (a download host, another port, a plain-http twin of the API),
// requests that go without credentials wherever they go (downloads), and
// the requests of another client, pass as they are.
std::shared_ptr<http::RoundTripper> AuthTransport(std::string token,
                                                  std::shared_ptr<http::RoundTripper> inner,
                                                  std::shared_ptr<ClientScope> scope) {
  return std::make_shared<roundTripperFunc>(
      [token = std::move(token), inner = std::move(inner), scope = std::move(scope)](const http::Request& req) {
        if (tls_sender && tls_sender != scope.get()) return inner->RoundTrip(req);
        if (!req.credentials || !scope->Covers(req.url)) return inner->RoundTrip(req);
        http::Request clone = req.WithContext(req.ctx ? req.ctx : Context::Background());
        clone.header.Set("Authorization", "Bearer " + token);
        return inner->RoundTrip(clone);
      });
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

// The host (and port) a reply came from, for messages.
std::string ReplyHost(const http::Response& res) {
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
    if (left_ == 0) {
      char probe;
      auto n = src_.Read(std::span(&probe, 1));
      if (!n || *n == 0) return n;
      return Fail(ErrorCode::kResourceExhausted, "reply from " + host_ + " is larger than the limit of " +
                  std::to_string(limit_ >> 20) + " MiB");
    }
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

// The whole body, or nullopt when it is longer than the limit or breaks.
std::optional<std::string> ReadBounded(http::Response& res) try {
  CappedReader body(*res.body, kMaxReplyBytes, ReplyHost(res));
  std::string text;
  std::array<char, 16 * 1024> buf;
  for (;;) {
    auto n = body.Read(buf);
    if (!n) return std::nullopt;
    if (*n == 0) return text;
    text.append(buf.data(), *n);
  }
} catch (const std::bad_alloc&) {
  return std::nullopt;
}

// Decodes the first JSON value of the (bounded) body into `record`; an
// empty body leaves the record as it was.
Status DecodeInto(http::Response& res, JsonDecodable& record) try {
  CappedReader body(*res.body, kMaxReplyBytes, ReplyHost(res));
  auto text = json::ReadFirstValue(body);
  if (!text) return std::unexpected(text.error());
  if (!*text) return Ok();
  return record.UnmarshalJSON(**text);
} catch (const std::bad_alloc&) {
  return Fail(ErrorCode::kResourceExhausted, "out of memory while decoding the reply from " + ReplyHost(res));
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
  impl.clock_ = options.clock ? options.clock : SystemClock();
  impl.options_ = options;
  impl.scope_ = std::make_shared<ClientScope>();
  impl.scope_->owner = c.get();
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
  impl.rate.reset = base::SaturatingAdd(impl.clock_->Now(), impl.options_.rate_window);
}

Result<http::Request> Client::NewRequest(std::string_view method, std::string_view urlStr,
                                         const JsonEncodable* body) const {
  std::string base_text = BaseUrl ? BaseUrl->String() : "";
  if (!BaseUrl || !BaseUrl->path().ends_with('/')) {
    return Fail(ErrorCode::kInvalidArgument,
                "BaseURL must have a trailing slash, but " + base::Quote(base_text) + " does not");
  }
  auto ref = Url::Parse(urlStr);
  if (!ref) return std::unexpected(ref.error());
  auto u = BaseUrl->ResolveReference(*ref);
  if (!u) return std::unexpected(u.error());

  std::shared_ptr<const std::string> buf;
  if (body) {
    auto text = body->MarshalJSON();
    if (!text) return std::unexpected(text.error());
    buf = std::make_shared<const std::string>(std::move(*text));
  }
  auto req = http::NewRequest(std::string(method), u->String(), buf);
  if (!req) return std::unexpected(req.error());
  if (!UserAgent.empty()) req->header.Set("User-Agent", UserAgent);
  if (body) req->header.Set("Content-Type", "application/json");
  req->header.Set("Accept", "application/json");
  return req;
}

Status Client::Impl::takeRateSlot(const Context& ctx) {
  for (;;) {
    std::chrono::steady_clock::time_point reset;
    {
      std::lock_guard lock(rateMutex);
      if (rate.limit <= 0) return Ok();
      if (rate.used < rate.limit) {
        ++rate.used;
        return Ok();
      }
      auto now = clock_->Now();
      if (now >= rate.reset) {
        rate.used = 1;
        rate.reset = base::SaturatingAdd(now, options_.rate_window);
        return Ok();
      }
      if (!options_.wait_for_rate_slot) return Fail(ErrRateLimit);
      reset = rate.reset;
    }
    // Waits for the window's end without the lock, then competes for the
    // slot again with every other waiter.
    clock_->Sleep(ctx, base::SaturatingSub(reset, clock_->Now()));
    if (auto st = ctx.Err(); !st) return st;
  }
}

Result<Response> Client::Do(const Context& ctx, const http::Request& req, Target v) {
  if (!ctx) return Fail(ErrorCode::kInvalidArgument, "context must be non-nil");
  http::Request sent = req.WithContext(ctx);
  if (auto slot = impl_->takeRateSlot(ctx); !slot) return std::unexpected(slot.error());
  auto reply = [&] {
    SendingAs own(impl_->scope_.get());
    return impl_->client->Do(sent);
  }();
  if (!reply) return std::unexpected(reply.error());
  http::Response& res = **reply;
  Status outcome = CheckResponse(res);
  bool status_ok = outcome.has_value();
  if (auto* sink = std::get_if<Writer*>(&v)) {
    auto copied = Copy(**sink, *res.body);
    // A failed status stays a failure whatever the copy did.
    if (status_ok && !copied) outcome = std::unexpected(copied.error());
  } else if (auto* record = std::get_if<JsonDecodable*>(&v); record && status_ok) {
    // After a failed status the body is an error page, not the record: the
    // status is what the caller must see.
    outcome = DecodeInto(res, **record);
  }
  if (!status_ok) (void)res.body->Close();
  if (!outcome) return std::unexpected(WithReply(outcome.error(), ReplyDetail(res)));
  return Response(std::move(*reply));
}

namespace {

// The pause before the next attempt at a request that is safe to repeat,
// after `failed` attempts ended with `err` at the last; or the error that
// ends the tries.
Result<std::chrono::milliseconds> ApiPause(const retry::Policy& p, const Error& err, int failed) {
  if (failed >= p.attempts) return std::unexpected(err);
  const ApiReply* reply = ReplyOf(err);
  int status = reply ? reply->StatusCode : 0;
  auto doubling = retry::DoublingPause(p, failed);
  if (status >= 500 || status == 429) {
    auto asked = retry::ParseRetryAfter(reply->Header.Get("Retry-After"), std::chrono::system_clock::now());
    if (!asked) {
      if (status == 429) return std::unexpected(err);  // busy, but for how long?
      return doubling;
    }
    if (*asked > p.longest_retry_after) {
      return std::unexpected(
          Error::Wrap("service asked to retry after " + std::to_string(asked->count()) + " s", err));
    }
    return base::SaturatingCast<std::chrono::milliseconds>(*asked);
  }
  // A connection that could not be made, or broke before or during a reply.
  if (status < 300 && err.code() == ErrorCode::kUnavailable) return doubling;
  return std::unexpected(err);
}

}  // namespace

Result<ExportJob> Client::Impl::retried(const Context& ctx, const std::function<Result<ExportJob>()>& attempt) {
  auto got = attempt();
  if (!options_.retry) return got;
  for (int failed = 1; !got; ++failed) {
    auto pause = ApiPause(*options_.retry, got.error(), failed);
    if (!pause) return std::unexpected(pause.error());
    clock_->Sleep(ctx, *pause);
    if (auto st = ctx.Err(); !st) return std::unexpected(st.error());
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
