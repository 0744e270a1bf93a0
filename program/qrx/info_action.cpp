#include "base/strings.h"
#include "qrx/actions.h"

namespace qrx {

cli::Outcome infoAction(const quarrix::Context&, cli::Command& cmd) {
  if (cmd.Args().empty()) return cli::Exit("missing export job id", 1);
  auto got = c->Export->GetExportJob(quarrix::Context::Background(), cmd.Args().front());
  // What the service sends is shown with its control characters escaped.
  if (!got) return cli::Exit(quarrix::base::EscapeControls(got.error().message()), 1);
  const quarrix::ExportJob& job = *got;
  std::ostream& out = cmd.Out();
  out << "ID: " << quarrix::base::EscapeControls(job.Id) << "\n"
      << "Status: " << quarrix::base::EscapeControls(job.Status) << "\n"
      << "Download URL: " << job.Download_url.String() << "\n"
      << "Preview URL: " << job.Preview_url.String() << "\n";
  out.flush();
  return {};
}

}  // namespace qrx
