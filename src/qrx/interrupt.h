// Ctrl-C (or SIGTERM, SIGHUP, SIGQUIT) during an export: the first interrupt
// cancels the run's context, so that the wait or the download stops at the
// next look, publishes the files it completed, discards the one it was
// writing and says where the job can be found; a second one ends the
// process at once (a second hang-up excepted). Outside an export an
// interrupt ends the process at once, as it would without a handler. The
// exit status is 128 + the signal's number.
#ifndef QX_QRX_INTERRUPT_H_
#define QX_QRX_INTERRUPT_H_

#include "quarrix/context.h"

namespace qrx {

// Installs the handlers for SIGINT, SIGTERM, SIGHUP and SIGQUIT, and
// ignores SIGXFSZ. Call once, early.
void InstallInterruptHandlers();

// The context that the first interrupt cancels while cancelling is on.
quarrix::Context InterruptContext();

// Turns cancelling on (for work that cleans up after itself) or off.
void CancelOnInterrupt(bool on);

// The exit status for the interrupt received: 128 + its signal number.
int InterruptStatus();

}  // namespace qrx

#endif  // QX_QRX_INTERRUPT_H_
