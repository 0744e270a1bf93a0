/*
 * Copies six environment variables into Settings, each read once.
 */
#include "qrx/settings.h"

#include <cstdlib>

namespace qrx {
namespace {

std::string Variable(const char* name) {
  const char* v = std::getenv(name);
  // An unset variable and one set to the empty text both give the empty text.
  return v ? v : "";
}

}  // namespace

Settings ReadSettings() {
  Settings s;
  s.api_token = Variable("QUARRIX_API_TOKEN");
  s.base_url = Variable("QUARRIX_BASE_URL");
  s.ca_bundle = Variable("CURL_CA_BUNDLE");
  s.cert_file = Variable("SSL_CERT_FILE");
  s.cert_dir = Variable("SSL_CERT_DIR");
  s.term = Variable("TERM");
  return s;
}

}  // namespace qrx
