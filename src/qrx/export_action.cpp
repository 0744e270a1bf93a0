/*
 * Runs the export command. It builds the job config from the command's flags and waits for the job
 * through runSimpleExport. When the job carries a price, it asks for confirmation unless
 * skip-confirm is set. It then downloads either the whole result into the output folder or a
 * single file named from the job id and format.
 */
#include <iostream>

#include "base/strings.h"
#include "qrx/actions.h"
#include "qrx/export_workflow.h"

namespace qrx {

cli::Outcome exportAction(const quarrix::Context& ctx, cli::Command& cmd) {
  auto config = simpleJobConfigFromCmd(cmd);
  if (!config) return cli::Exit(config.error(), 1);
  std::ostream& out = cmd.Out();
  auto job = runSimpleExport(ctx, *c, *config, out, Waiter::Real());
  if (!job) return cli::Exit(job.error(), 1);

  out << "Preview URL: " << job->Preview_url.String() << "\n";
  if (job->PriceEUR() > 0 && !cmd.Bool("skip-confirm")) {
    out << "Export job finished, price: " << qx::FormatFixed(job->PriceEUR(), 2)
        << " EUR (VAT not included) \n";
    if (!askConfirm("Do you want to download the result?", std::cin, out)) {
      out << "Download cancelled, no cost will be incurred\n";
      out.flush();
      // Declining still returns success, with nothing downloaded.
      return {};
    }
    out << "Thank you for your purchase!\n";
  } else {
    out << "Export job finished.\n";
  }
  out << "Downloading...\n";
  out.flush();

  // An empty output falls back to the current folder; the result of Set is discarded.
  if (cmd.String("output").empty()) (void)cmd.Set("output", ".");
  quarrix::DownloadOptions opts;
  opts.ctx = ctx;
  std::string output_file = cmd.String("output-file");
  quarrix::Status done = output_file.empty()
                             ? job->Download(cmd.String("output"), opts)
                             : job->DownloadFile(job->Id + "." + cmd.String("format"), output_file, opts);
  if (!done) return cli::Exit(done.error(), 1);
  return {};
}

}  // namespace qrx
