// Ctrl-C during an export: the first interrupt cancels the run's context,
// so that the wait or the download stops at the next look, removes its
// temporary file and says where the job can be found; a second one ends the
// process at once. Outside an export an interrupt ends the process at once,
// as it would without a handler.
#ifndef QX_QRX_INTERRUPT_H_
#define QX_QRX_INTERRUPT_H_

#include "quarrix/context.h"

namespace qrx {

// Installs the handlers for SIGINT and SIGTERM. Call once, early.
void InstallInterruptHandlers();

// The context that the first interrupt cancels while cancelling is on.
quarrix::Context InterruptContext();

// Turns cancelling on (for work that cleans up after itself) or off.
void CancelOnInterrupt(bool on);

// The exit status for the interrupt received: 128 + its signal number.
int InterruptStatus();

}  // namespace qrx

#endif  // QX_QRX_INTERRUPT_H_
