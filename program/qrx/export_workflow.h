// The steps of `qrx export`, apart from the action so that each can be
// tested alone: flags to request, create and wait, and the question.
#ifndef QX_QRX_EXPORT_WORKFLOW_H_
#define QX_QRX_EXPORT_WORKFLOW_H_

#include <chrono>
#include <functional>
#include <iosfwd>
#include <string_view>

#include "cli/command.h"
#include "qrx/progress.h"
#include "quarrix/client.h"

namespace qrx {

// Turns the export flags into a request. Refuses, before anything is sent,
// a missing or malformed area and an output file that already exists.
quarrix::Result<quarrix::ExportConfig> simpleJobConfigFromCmd(const cli::Command& cmd);

// The passing of time while waiting for a job (the library's wait), and
// a report of the created job; replaceable in tests.
struct Waiter : quarrix::WaitOptions {
  // Called with the created job; may be empty.
  std::function<void(const quarrix::ExportJob&)> created;

  // Real sleeps, cut short by cancellation, and the steady clock.
  static Waiter Real();
};

// `waiter`, also showing the job's state on `progress` when the job is
// created and after each poll that finds it unfinished, with the time since
// its creation by waiter.clock; keeps the created job's id in `id`. Both
// must outlive the wait.
Waiter ShowingProgress(Waiter waiter, ProgressLine& progress, std::string& id);

// Creates the job, prints its "started" line to `out`, and polls it on the
// service's usual schedule (quarrix::WaitOptions' defaults) until it is
// done, failed, or unfinished past the wait's limit.
quarrix::Result<quarrix::ExportJob> runSimpleExport(const quarrix::Context& ctx, quarrix::Client& client,
                                                    const quarrix::ExportConfig& config, std::ostream& out,
                                                    const Waiter& waiter);

// Prints "<question> [y/n]: " and reads one word from the rest of the
// line: yes only for "y" or "Y".
bool askConfirm(std::string_view question, std::istream& in, std::ostream& out);

}  // namespace qrx

#endif  // QX_QRX_EXPORT_WORKFLOW_H_
