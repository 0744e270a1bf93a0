// The transport of the API client's HTTP client: it puts the bearer token on
// the requests that go to the client's own scheme, host and port.
#ifndef QX_QUARRIX_AUTH_TRANSPORT_H_
#define QX_QUARRIX_AUTH_TRANSPORT_H_

#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "quarrix/client.h"
#include "quarrix/http.h"

namespace quarrix {

// Adapts a function to the transport interface: RoundTrip calls it.
class roundTripperFunc : public http::RoundTripper {
 public:
  using Fn = std::function<Result<std::unique_ptr<http::Response>>(const http::Request&)>;
  explicit roundTripperFunc(Fn fn) : fn_(std::move(fn)) {}
  Result<std::unique_ptr<http::Response>> RoundTrip(const http::Request& req) override { return fn_(req); }

 private:
  Fn fn_;
};

// What the authenticating transport knows of its client: the client, for
// as long as it lives, whose BaseUrl names the host the token belongs to.
struct ClientScope {
  std::mutex mu;
  const Client* owner = nullptr;

  // Whether `u` is on the API's own scheme, host and port.
  bool Covers(const Url& u);
};

// Marks the requests sent on this thread, while it lives, as `scope`'s own.
// Several clients made on one HTTP client each wrap its transport in turn; a
// client's own request passes the others' layers untouched, whatever their
// scope, and gets the token of its own.
class SendingAs {
 public:
  explicit SendingAs(const ClientScope* scope);
  ~SendingAs();
  SendingAs(const SendingAs&) = delete;
  SendingAs& operator=(const SendingAs&) = delete;

 private:
  const ClientScope* saved_;
};

// Adds "Authorization: Bearer <token>" to a copy of each request that
// `scope` covers and hands it to `inner`. Requests to any other place (a
// download host, another port, a plain-http twin of the API), requests that
// go without credentials wherever they go (downloads), and the requests of
// another client, pass as they are.
std::shared_ptr<http::RoundTripper> AuthTransport(std::string token, std::shared_ptr<http::RoundTripper> inner,
                                                  std::shared_ptr<ClientScope> scope);

}  // namespace quarrix

#endif  // QX_QUARRIX_AUTH_TRANSPORT_H_
