#include <cstdlib>

#include "qrx/actions.h"

namespace qrx {

std::unique_ptr<quarrix::Client> c;

namespace {

std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

}  // namespace

quarrix::http::TransportOptions TransportFromEnvironment() {
  quarrix::http::TransportOptions t;
  // As the curl tool reads them: CURL_CA_BUNDLE alone when set.
  t.ca_file = Env("CURL_CA_BUNDLE");
  if (t.ca_file.empty()) {
    t.ca_file = Env("SSL_CERT_FILE");
    t.ca_dir = Env("SSL_CERT_DIR");
  }
  return t;
}

cli::Outcome initialize(const quarrix::Context&, cli::Command& root) {
  // Only a token given before the command name counts; one after it was
  // accepted by the parser but is not the root's.
  std::string token = root.IsSet("api-token") ? root.String("api-token") : Env("QUARRIX_API_TOKEN");
  std::string base = Env("QUARRIX_BASE_URL");
  if (token.empty()) {
    return cli::Fail("missing api token, set it with --api-token or QUARRIX_API_TOKEN environment variable");
  }
  auto api = std::make_shared<quarrix::http::Client>(quarrix::http::NewTransport(TransportFromEnvironment()));
  c = quarrix::NewClient(std::move(api), token);
  if (!base.empty()) {
    auto url = quarrix::Url::Parse(base);
    if (!url) {
      return cli::Fail(quarrix::Error::Wrap("invalid base url: " + url.error().message(), url.error()));
    }
    c->BaseUrl = std::move(*url);
  }
  return {};
}

}  // namespace qrx
