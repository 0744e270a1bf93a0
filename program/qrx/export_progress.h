// The wait for a job shown on the progress line.
#ifndef QX_QRX_EXPORT_PROGRESS_H_
#define QX_QRX_EXPORT_PROGRESS_H_

#include <string>

#include "qrx/export_workflow.h"
#include "qrx/progress.h"

namespace qrx {

// `waiter`, also showing the job's state on `progress` when the job is
// created and after each poll that finds it unfinished, with the time since
// its creation by waiter.clock; keeps the created job's id in `id`. Both
// must outlive the wait.
Waiter ShowingProgress(Waiter waiter, ProgressLine& progress, std::string& id);

}  // namespace qrx

#endif  // QX_QRX_EXPORT_PROGRESS_H_
