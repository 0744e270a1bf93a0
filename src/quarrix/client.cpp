// The client: its set-up, the requests it builds and Do, which sends them
// and reads their replies.
#include "quarrix/client.h"

#include "base/saturate.h"
#include "base/strings.h"
#include "quarrix/api_reply_error.h"
#include "quarrix/auth_transport.h"
#include "quarrix/capped_reply.h"
#include "quarrix/client_impl.h"

#ifndef QX_SERVICE_DOMAIN
#define QX_SERVICE_DOMAIN "quarrix.com"
#endif

namespace quarrix {
namespace {

constexpr const char* kDefaultBaseUrl = "https://" QX_SERVICE_DOMAIN "/api/";

}  // namespace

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
  QUARRIX_RETURN_IF_ERROR(impl_->TakeRateSlot(ctx));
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

}  // namespace quarrix
