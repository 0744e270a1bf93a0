/*
 * Builds a copy of the sent request, adjusted to the URL and method the transfer reports it ended
 * with after redirects.
 */
#include "http/final_request.h"

namespace quarrix::http {

std::shared_ptr<const Request> FinalRequest(const Request& req, std::string_view effective_url,
                                            const std::string& method) {
  auto final_req = std::make_shared<Request>(req);
  auto url = Url::Parse(effective_url);
  // An unparsable or empty effective URL, or one equal to the sent URL, leaves the copy's URL and
  // headers as they were sent.
  if (url && !url->empty() && url->String() != req.url.String()) {
    if (url->host() != req.url.host() || url->port() != req.url.port() ||
        url->scheme() != req.url.scheme()) {
      for (const char* name : {"Authorization", "Proxy-Authorization", "Cookie"}) {
        final_req->header.Del(name);
      }
    }
    final_req->url = std::move(*url);
  }
  if (!method.empty() && method != req.method) {
    final_req->method = method;
    // A change to any other method keeps the body and its length.
    if (method == "GET") {
      final_req->body.reset();
      final_req->content_length = 0;
    }
  }
  return final_req;
}

}  // namespace quarrix::http
