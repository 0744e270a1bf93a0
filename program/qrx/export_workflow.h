// Creating the export job and waiting for it, apart from the action so
// that the schedule can be tested on a fake clock.
#ifndef QX_QRX_EXPORT_WORKFLOW_H_
#define QX_QRX_EXPORT_WORKFLOW_H_

#include <functional>
#include <iosfwd>
#include <memory>
#include <utility>

#include "quarrix/client.h"
#include "quarrix/clock.h"

namespace qrx {

// The passing of time while waiting for a job (the library's wait), and
// a report of the created job.
struct Waiter : quarrix::WaitOptions {
  // Sleeps (cut short by cancellation) and the wait's limit measured with
  // `clock`, which is not null.
  explicit Waiter(std::shared_ptr<const quarrix::Clock> clock) { this->clock = std::move(clock); }

  // Called with the created job; may be empty.
  std::function<void(const quarrix::ExportJob&)> created;
};

// Creates the job, prints its "started" line to `out`, and polls it on the
// service's usual schedule (quarrix::WaitOptions' defaults) until it is
// done, failed, or unfinished past the wait's limit.
quarrix::Result<quarrix::ExportJob> runSimpleExport(const quarrix::Context& ctx, quarrix::Client& client,
                                                    const quarrix::ExportConfig& config, std::ostream& out,
                                                    const Waiter& waiter);

}  // namespace qrx

#endif  // QX_QRX_EXPORT_WORKFLOW_H_
