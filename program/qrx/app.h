// The command tree of qrx.
#ifndef QX_QRX_APP_H_
#define QX_QRX_APP_H_

#include "cli/command.h"

namespace qrx {

// A fresh root command with the token flag, the before-hook and the export
// and info commands with their flags and actions.
cli::Command NewCliApp();

}  // namespace qrx

#endif  // QX_QRX_APP_H_
