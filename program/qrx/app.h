// The command tree of qrx.
#ifndef QX_QRX_APP_H_
#define QX_QRX_APP_H_

#include <memory>

#include "cli/command.h"
#include "qrx/settings.h"
#include "quarrix/client.h"

namespace qrx {

// What one run of the program works with: the settings read from the
// environment at start, and the run's one client, which the root's
// before-hook builds from them and the actions use.
struct Program {
  Settings settings;
  std::unique_ptr<quarrix::Client> c;
};

// A fresh root command with the token flag, the before-hook and the export
// and info commands with their flags and actions, all working on `program`,
// which must outlive the tree.
cli::Command NewCliApp(Program& program);

}  // namespace qrx

#endif  // QX_QRX_APP_H_
