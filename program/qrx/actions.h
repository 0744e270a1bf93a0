// The program's before-hook and command actions, registered on the command
// tree by NewCliApp. Each gets the parts of the program it works with.
#ifndef QX_QRX_ACTIONS_H_
#define QX_QRX_ACTIONS_H_

#include <memory>

#include "cli/command.h"
#include "qrx/settings.h"
#include "quarrix/client.h"
#include "quarrix/context.h"
#include "quarrix/error.h"

namespace qrx {

// The root's before-hook: takes the API token (the root's token flag, else
// the settings') and the optional base URL of the settings, and builds the
// run's one client into `c`.
quarrix::Status initialize(const quarrix::Context& ctx, cli::Command& root, const Settings& settings,
                           std::unique_ptr<quarrix::Client>& c);

// `qrx info <export-job-id>`, with the run's client.
quarrix::Status infoAction(const quarrix::Context& ctx, cli::Command& cmd, quarrix::Client& c);

// `qrx export ...`, with the run's client; the downloads connect as the
// settings say.
quarrix::Status exportAction(const quarrix::Context& ctx, cli::Command& cmd, quarrix::Client& c,
                             const Settings& settings);

}  // namespace qrx

#endif  // QX_QRX_ACTIONS_H_
