#include "rangehttp/sibling.h"

namespace quarrix::rangehttp {

std::unique_ptr<HttpReadSeeker> NewSiblingReader(const HttpReadSeeker& first, std::shared_ptr<http::Client> c,
                                                 const Context& ctx) {
  const http::Response& reply = first.response();
  auto copy = std::make_unique<http::Response>();
  copy->status_code = reply.status_code;
  copy->status = reply.status;
  copy->header = reply.header;
  copy->content_length = reply.content_length;
  if (reply.request) copy->request = std::make_shared<const http::Request>(reply.request->WithContext(ctx));
  // No body: the first read has no stream to go on, and asks for a range.
  return NewHttpReadSeeker(std::move(copy), std::move(c));
}

}  // namespace quarrix::rangehttp
