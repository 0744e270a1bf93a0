/*
 * Fetches one export job by the first argument as its id and prints its id, status and two URLs; a
 * missing id or a failed lookup becomes exit status 1, and the texts that the service sends are
 * escaped before they are shown.
 */
#include "base/strings.h"
#include "cli/exit_status.h"
#include "qrx/actions.h"

namespace qrx {

quarrix::Status infoAction(const quarrix::Context&, cli::Command& cmd, quarrix::Client& c) {
  // Only the first argument is used; any further ones are ignored.
  if (cmd.Args().empty()) return quarrix::Fail(cli::ExitError("missing export job id", 1));
  auto got = c.Export->GetExportJob(quarrix::Context::Background(), cmd.Args().front());
  // What the service sends is shown with its control characters escaped.
  if (!got) return quarrix::Fail(cli::ExitError(quarrix::base::EscapeControls(got.error().message()), 1));
  const quarrix::ExportJob& job = *got;
  std::ostream& out = cmd.Out();
  out << "ID: " << quarrix::base::EscapeControls(job.Id) << "\n"
      << "Status: " << quarrix::base::EscapeControls(job.Status) << "\n"
      << "Download URL: " << job.Download_url.String() << "\n"
      << "Preview URL: " << job.Preview_url.String() << "\n";
  out.flush();
  return quarrix::Ok();
}

}  // namespace qrx
