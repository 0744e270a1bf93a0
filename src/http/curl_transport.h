// The libcurl transport, on a clock of the caller's choice.
#ifndef QX_HTTP_CURL_TRANSPORT_H_
#define QX_HTTP_CURL_TRANSPORT_H_

#include <memory>

#include "quarrix/clock.h"
#include "quarrix/http.h"

namespace quarrix::http {

// A transport of libcurl transfers; its stall watch measures time on
// `clock` (never null). NewTransport(opts) is this on SystemClock().
std::shared_ptr<RoundTripper> NewCurlTransport(const TransportOptions& opts,
                                               std::shared_ptr<const Clock> clock);

}  // namespace quarrix::http

#endif  // QX_HTTP_CURL_TRANSPORT_H_
