#include "qrx/actions.h"
#include "qrx/transport.h"

namespace qrx {

quarrix::Status initialize(const quarrix::Context&, cli::Command& root, const Settings& settings,
                           std::unique_ptr<quarrix::Client>& c) {
  // Only a token given before the command name counts; one after it was
  // accepted by the parser but is not the root's.
  std::string token = root.IsSet("api-token") ? root.String("api-token") : settings.api_token;
  if (token.empty()) {
    return quarrix::Fail("missing api token, set it with --api-token or QUARRIX_API_TOKEN environment variable");
  }
  c = quarrix::NewClient(std::make_shared<quarrix::http::Client>(NewTransport(settings, Peer::kApi)), token);
  if (!settings.base_url.empty()) {
    auto url = quarrix::Url::Parse(settings.base_url);
    if (!url) {
      return quarrix::Fail(quarrix::Error::Wrap("invalid base url: " + url.error().message(), url.error()));
    }
    c->BaseUrl = std::move(*url);
  }
  return quarrix::Ok();
}

}  // namespace qrx
