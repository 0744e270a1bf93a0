// The program's before-hook and command actions, registered on the command
// tree by NewCliApp.
#ifndef QX_QRX_ACTIONS_H_
#define QX_QRX_ACTIONS_H_

#include <memory>

#include "cli/command.h"
#include "quarrix/client.h"
#include "quarrix/context.h"
#include "quarrix/http.h"

namespace qrx {

// The run's one client, set once by initialize.
extern std::unique_ptr<quarrix::Client> c;

// The limits of the default transport, with the certificate authorities that
// CURL_CA_BUNDLE, else SSL_CERT_FILE and SSL_CERT_DIR name.
quarrix::http::TransportOptions TransportFromEnvironment();

// The root's before-hook: reads the API token and the optional base URL and
// builds the run's one client.
cli::Outcome initialize(const quarrix::Context& ctx, cli::Command& root);

// `qrx info <export-job-id>`.
cli::Outcome infoAction(const quarrix::Context& ctx, cli::Command& cmd);

// `qrx export ...`.
cli::Outcome exportAction(const quarrix::Context& ctx, cli::Command& cmd);

}  // namespace qrx

#endif  // QX_QRX_ACTIONS_H_
