// The export command's flags turned into the request it sends.
#ifndef QX_QRX_EXPORT_FLAGS_H_
#define QX_QRX_EXPORT_FLAGS_H_

#include "cli/command.h"
#include "quarrix/client.h"

namespace qrx {

// Turns the export flags into a request. Refuses, before anything is sent,
// a missing or malformed area and an output file that already exists.
quarrix::Result<quarrix::ExportConfig> simpleJobConfigFromCmd(const cli::Command& cmd);

}  // namespace qrx

#endif  // QX_QRX_EXPORT_FLAGS_H_
