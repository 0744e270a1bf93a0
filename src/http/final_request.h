// The request a reply answers once redirects have been followed.
#ifndef QX_HTTP_FINAL_REQUEST_H_
#define QX_HTTP_FINAL_REQUEST_H_

#include <memory>
#include <string>
#include <string_view>

#include "quarrix/http.h"

namespace quarrix::http {

// `req` as it reached `effective_url` with `method` (empty: as sent). After
// a redirect to another host, port or scheme, credentials meant for the
// first one stay behind; a redirect that turned the method into GET drops
// the body.
std::shared_ptr<const Request> FinalRequest(const Request& req, std::string_view effective_url,
                                            const std::string& method);

}  // namespace quarrix::http

#endif  // QX_HTTP_FINAL_REQUEST_H_
