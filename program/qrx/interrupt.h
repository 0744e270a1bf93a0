// Ctrl-C (or SIGTERM, SIGHUP, SIGQUIT) during an export: the first interrupt
// cancels the run's context, so that the wait or the download stops at the
// next look, publishes the files it completed, discards the one it was
// writing and says where the job can be found; a second one removes what
// the download had not named yet and ends the process at once (a second
// hang-up excepted). Either way the process then ends by the signal itself,
// its default action restored, so that a parent sees it killed by that
// signal (a shell stops its loop or script, and shows 128 + the signal's
// number) and SIGQUIT may dump core.
//
// A signal that the process inherited as ignored (SIGHUP under nohup,
// SIGINT and SIGQUIT of a background job of a non-interactive shell) stays
// ignored. Outside an export the signals keep their default action.
#ifndef QX_QRX_INTERRUPT_H_
#define QX_QRX_INTERRUPT_H_

#include "quarrix/context.h"

namespace qrx {

// Notes which of SIGINT, SIGTERM, SIGHUP and SIGQUIT came in ignored, and
// ignores SIGXFSZ. Call once, early, before any other thread starts.
void PrepareInterrupts();

// The context that the first interrupt cancels while cancelling is on.
quarrix::Context InterruptContext();

// Turns cancelling on (for work that cleans up after itself: the handlers
// are installed on the signals not ignored) or off (their default action
// again).
void CancelOnInterrupt(bool on);

// The signal of the first interrupt received, 0 while there was none.
int InterruptSignal();

// The exit status that shells show for the interrupt received: 128 + its
// signal number.
int InterruptStatus();

// Ends the process by `sig` once what it printed is out: its default action
// restored, unblocked and raised again.
[[noreturn]] void EndBySignal(int sig);

}  // namespace qrx

#endif  // QX_QRX_INTERRUPT_H_
