// The transports of qrx's connections, made in this one place from the
// settings: the API host's, and a download host's.
#ifndef QX_QRX_TRANSPORT_H_
#define QX_QRX_TRANSPORT_H_

#include <memory>

#include "qrx/settings.h"
#include "quarrix/http.h"

namespace qrx {

enum class Peer {
  kApi,           // the service's API host
  kDownloadHost,  // the host of a job's archive: range requests beside the first reply
};

// A new transport for connections to `peer`, trusting the certificate
// authorities that `settings` name.
std::shared_ptr<quarrix::http::RoundTripper> NewTransport(const Settings& settings, Peer peer);

}  // namespace qrx

#endif  // QX_QRX_TRANSPORT_H_
