#include "quarrix/client.h"

#include <boost/json/value.hpp>

#include "base/strings.h"
#include "json/reader.h"

#ifndef QX_SERVICE_DOMAIN
#define QX_SERVICE_DOMAIN "quarrix.com"
#endif

namespace quarrix {
namespace {

constexpr std::chrono::seconds kRateWindow{60};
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

// `err` unchanged in its message and identity, now carrying the reply.
Error WithReply(Error err, const std::shared_ptr<const ApiReply>& reply) {
  if (err.As<ApiReply>()) return err;
  std::string message = err.message();
  return Error::Wrap(std::move(message), std::move(err), reply);
}

}  // namespace

// What the authenticating transport knows of its client: the client, for
// as long as it lives, whose BaseUrl names the host the token belongs to.
struct Client::Scope {
  std::mutex mu;
  const Client* owner = nullptr;

  // Whether `u` is on the API's own scheme, host and port.
  bool Covers(const Url& u) {
    std::lock_guard lock(mu);
    return owner && owner->BaseUrl && SameOrigin(u, *owner->BaseUrl);
  }
};

namespace {

// Adds the token to the requests that `covers` accepts. Requests to any
// other place (a download host, another port, a plain-http twin of the API)
// pass as they are.
std::shared_ptr<http::RoundTripper> AuthTransport(std::string token,
                                                  std::shared_ptr<http::RoundTripper> inner,
                                                  std::function<bool(const Url&)> covers) {
  return std::make_shared<roundTripperFunc>(
      [token = std::move(token), inner = std::move(inner), covers = std::move(covers)](const http::Request& req) {
        if (!covers(req.url)) return inner->RoundTrip(req);
        http::Request clone = req.WithContext(req.ctx ? req.ctx : Context::Background());
        clone.header.Set("Authorization", "Bearer " + token);
        return inner->RoundTrip(clone);
      });
}

// The "message" of an error reply, matched without regard to letter case.
std::string ErrorMessage(const std::string& text) {
  auto v = json::Parse(text);
  if (!v || !v->is_object()) return "";
  std::string message;
  for (const auto& kv : v->get_object()) {
    if (!base::EqualFold(kv.key(), "message")) continue;
    if (!json::DecodeString(kv.value(), "message", message)) return "";
  }
  return message;
}

}  // namespace

const Error ErrRateLimit("rate limit exceeded");
const Error ErrJobFailed("export job failed");
const Error ErrTimeout("timeout");

const ApiReply* ReplyOf(const Error& err) { return err.As<ApiReply>(); }

int StatusCode(const Error& err) {
  const ApiReply* r = ReplyOf(err);
  return r ? r->StatusCode : 0;
}

std::unique_ptr<Client> NewClient(std::shared_ptr<http::Client> httpClient, std::string apiToken,
                                  ClockFn clock) {
  if (!httpClient) httpClient = std::make_shared<http::Client>();
  std::unique_ptr<Client> c(new Client());
  c->client = httpClient;
  c->now_ = clock ? std::move(clock) : ClockFn(&std::chrono::steady_clock::now);
  c->scope_ = std::make_shared<Client::Scope>();
  c->scope_->owner = c.get();
  auto inner = httpClient->transport ? httpClient->transport : http::DefaultTransport();
  httpClient->transport = AuthTransport(std::move(apiToken), std::move(inner),
                                        [scope = c->scope_](const Url& u) { return scope->Covers(u); });
  c->initalize();
  return c;
}

Client::~Client() {
  if (!scope_) return;
  std::lock_guard lock(scope_->mu);
  scope_->owner = nullptr;
}

void Client::initalize() {
  if (!client) client = std::make_shared<http::Client>();
  if (!BaseUrl) BaseUrl = *Url::Parse(kDefaultBaseUrl);
  if (UserAgent.empty()) UserAgent = std::string(defaultUserAgent);
  simple_export_.client_ = this;
  export_.client_ = this;
  SimpleExport = &simple_export_;
  Export = &export_;
  rate.limit = defaultRateLimit;
  rate.reset = now_() + kRateWindow;
}

Result<http::Request> Client::NewRequest(std::string_view method, std::string_view urlStr,
                                         const JsonEncodable* body) const {
  std::string base_text = BaseUrl ? BaseUrl->String() : "";
  if (!BaseUrl || !BaseUrl->path().ends_with('/')) {
    return Fail("BaseURL must have a trailing slash, but " + base::Quote(base_text) + " does not");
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

Status Client::takeRateSlot() {
  std::lock_guard lock(rateMutex);
  if (rate.used >= rate.limit) {
    auto now = now_();
    if (now < rate.reset) return std::unexpected(ErrRateLimit);
    rate.used = 1;
    rate.reset = now + kRateWindow;
    return Ok();
  }
  ++rate.used;
  return Ok();
}

Result<Response> Client::Do(const Context& ctx, const http::Request& req, Target v) {
  if (!ctx) return Fail("context must be non-nil");
  http::Request sent = req.WithContext(ctx);
  if (auto slot = takeRateSlot(); !slot) return std::unexpected(slot.error());
  auto reply = client->Do(sent);
  if (!reply) return std::unexpected(reply.error());
  http::Response& res = **reply;
  Status outcome = CheckResponse(res);
  bool status_ok = outcome.has_value();
  if (auto* sink = std::get_if<Writer*>(&v)) {
    auto copied = Copy(**sink, *res.body);
    // A failed status stays a failure whatever the copy did.
    if (status_ok && !copied) outcome = std::unexpected(copied.error());
  } else if (auto* record = std::get_if<JsonDecodable*>(&v)) {
    auto text = json::ReadFirstValue(*res.body);
    if (!text) {
      outcome = std::unexpected(text.error());
    } else if (*text) {
      if (auto st = (*record)->UnmarshalJSON(**text); !st) outcome = std::unexpected(st.error());
    }
  }
  if (!status_ok) (void)res.body->Close();
  if (!outcome) return std::unexpected(WithReply(outcome.error(), ReplyDetail(res)));
  return Response(std::move(*reply));
}

Status CheckResponse(http::Response& res) {
  int code = res.status_code;
  if (code >= 200 && code <= 299) return Ok();
  std::string message;
  if (auto text = json::ReadFirstValue(*res.body); text && *text) message = ErrorMessage(**text);
  std::string shown = "unexpected status code " + std::to_string(code);
  if (!message.empty()) shown += ": " + message;
  return std::unexpected(Error(std::move(shown), ReplyDetail(res)));
}

}  // namespace quarrix
