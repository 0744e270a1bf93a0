#include "qrx/transport.h"

namespace qrx {

std::shared_ptr<quarrix::http::RoundTripper> NewTransport(const Settings& settings, Peer peer) {
  quarrix::http::TransportOptions t;
  // A named bundle alone when there is one.
  t.ca_file = settings.ca_bundle;
  if (t.ca_file.empty()) {
    t.ca_file = settings.cert_file;
    t.ca_dir = settings.cert_dir;
  }
  if (peer == Peer::kDownloadHost) {
    t.spare_connection = true;  // for the range requests, beside the first reply
    t.http2 = true;             // or all on one connection, where the host speaks HTTP/2
  }
  return quarrix::http::NewTransport(t);
}

}  // namespace qrx
