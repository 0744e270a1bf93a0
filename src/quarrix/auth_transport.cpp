#include "quarrix/auth_transport.h"

#include "base/strings.h"

namespace quarrix {
namespace {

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

// The client whose Do is sending on this thread, while it sends.
thread_local const ClientScope* tls_sender = nullptr;

}  // namespace

bool ClientScope::Covers(const Url& u) {
  std::lock_guard lock(mu);
  return owner && owner->BaseUrl && SameOrigin(u, *owner->BaseUrl);
}

SendingAs::SendingAs(const ClientScope* scope) : saved_(tls_sender) { tls_sender = scope; }

SendingAs::~SendingAs() { tls_sender = saved_; }

std::shared_ptr<http::RoundTripper> AuthTransport(std::string token, std::shared_ptr<http::RoundTripper> inner,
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

}  // namespace quarrix
