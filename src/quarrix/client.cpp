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

std::shared_ptr<http::RoundTripper> AuthTransport(std::string token,
                                                  std::shared_ptr<http::RoundTripper> inner) {
  return std::make_shared<roundTripperFunc>(
      [token = std::move(token), inner = std::move(inner)](const http::Request& req) {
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

std::unique_ptr<Client> NewClient(std::shared_ptr<http::Client> httpClient, std::string apiToken,
                                  ClockFn clock) {
  if (!httpClient) httpClient = std::make_shared<http::Client>();
  std::unique_ptr<Client> c(new Client());
  c->client = httpClient;
  c->now_ = clock ? std::move(clock) : ClockFn(&std::chrono::steady_clock::now);
  auto inner = httpClient->transport ? httpClient->transport : http::DefaultTransport();
  httpClient->transport = AuthTransport(std::move(apiToken), std::move(inner));
  c->initalize();
  return c;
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

std::optional<Error> Client::takeRateSlot() {
  std::lock_guard lock(rateMutex);
  if (rate.used >= rate.limit) {
    auto now = now_();
    if (now < rate.reset) return Error("rate limit exceeded");
    rate.used = 1;
    rate.reset = now + kRateWindow;
    return std::nullopt;
  }
  ++rate.used;
  return std::nullopt;
}

ApiResult<std::monostate> Client::Do(const Context& ctx, const http::Request& req, Target v) {
  ApiResult<std::monostate> out;
  if (!ctx) {
    out.error = Error("context must be non-nil");
    return out;
  }
  http::Request sent = req.WithContext(ctx);
  if (auto refused = takeRateSlot()) {
    out.error = std::move(refused);
    return out;
  }
  auto reply = client->Do(sent);
  if (!reply) {
    out.error = reply.error();
    return out;
  }
  http::Response& res = **reply;
  std::optional<Error> status_error = CheckResponse(res);
  out.error = status_error;
  if (auto* sink = std::get_if<Writer*>(&v)) {
    auto copied = Copy(**sink, *res.body);
    // A failed status stays a failure whatever the copy did.
    if (!status_error) out.error = copied ? std::nullopt : std::optional<Error>(copied.error());
  } else if (auto* record = std::get_if<JsonDecodable*>(&v)) {
    auto text = json::ReadFirstValue(*res.body);
    if (!text) {
      out.error = text.error();
    } else if (*text) {
      if (auto st = (*record)->UnmarshalJSON(**text); !st) out.error = st.error();
    }
  }
  if (status_error) (void)res.body->Close();
  out.response = std::make_unique<Response>(std::move(*reply));
  return out;
}

std::optional<Error> CheckResponse(http::Response& res) {
  int code = res.status_code;
  if (code >= 200 && code <= 299) return std::nullopt;
  std::string message;
  if (auto text = json::ReadFirstValue(*res.body); text && *text) message = ErrorMessage(**text);
  if (message.empty()) return Error("unexpected status code " + std::to_string(code));
  return Error("unexpected status code " + std::to_string(code) + ": " + message);
}

}  // namespace quarrix
