#include <cstdio>
#include <iostream>

#include "base/strings.h"
#include "cli/exit_status.h"
#include "qrx/actions.h"
#include "qrx/ask_confirm.h"
#include "qrx/export_flags.h"
#include "qrx/export_progress.h"
#include "qrx/export_workflow.h"
#include "qrx/interrupt.h"
#include "qrx/progress.h"
#include "qrx/transport.h"

namespace qrx {
namespace {

// The failure that ends the command on `err`: after an interrupt, the job's
// whereabouts with the interrupt's status (an error that the interrupt did
// not cause, such as a failure to publish the files completed by then, is
// said first), otherwise the error's message with status 1.
quarrix::Error ExitErrorFor(const quarrix::Context& ctx, const quarrix::Error& err, const std::string& id) {
  // Messages carry text from the service: shown with control characters
  // escaped.
  std::string why = quarrix::base::EscapeControls(err.message());
  if (!ctx.Done()) return cli::ExitError(why, 1);
  std::string said = err.Is(quarrix::ErrCanceled) ? "" : why + "\n";
  if (id.empty()) return cli::ExitError(said + "interrupted", InterruptStatus());
  std::string shown = quarrix::base::EscapeControls(id);
  return cli::ExitError(said + "interrupted: export job " + shown + " stays on the service, see qrx info " + shown,
                        InterruptStatus());
}

// The folder that the result files go below: the output flag's value, the
// current folder when that is empty.
std::string OutputDirectory(const cli::Command& cmd) {
  std::string dir = cmd.String("output");
  return dir.empty() ? "." : dir;
}

}  // namespace

quarrix::Status exportAction(const quarrix::Context& ctx, cli::Command& cmd, quarrix::Client& c,
                             const Settings& settings) {
  auto config = simpleJobConfigFromCmd(cmd);
  if (!config) return quarrix::Fail(cli::ExitError(quarrix::base::EscapeControls(config.error().message()), 1));
  std::ostream& out = cmd.Out();
  // The wait and the progress line measure time with the same clock.
  std::shared_ptr<const quarrix::Clock> clock = quarrix::SystemClock();
  ProgressLine progress(ProgressLine::WantedForStderr(settings.term), stderr, clock);
  CancelOnInterrupt(true);  // from here on, work cleans up after itself

  std::string id;
  auto job = runSimpleExport(ctx, c, *config, out, ShowingProgress(Waiter(clock), progress, id));
  progress.Clear();
  if (!job) return quarrix::Fail(ExitErrorFor(ctx, job.error(), id));

  out << "Preview URL: " << job->Preview_url.String() << "\n";
  if (job->PriceEUR() > 0 && !cmd.Bool("skip-confirm")) {
    out << "Export job finished, price: " << quarrix::base::FormatFixed(job->PriceEUR(), 2)
        << " EUR (VAT not included) \n";
    bool yes = askConfirm("Do you want to download the result?", std::cin, out);
    if (ctx.Done()) return quarrix::Fail(ExitErrorFor(ctx, quarrix::ErrCanceled, id));
    if (!yes) {
      out << "Download cancelled, no cost will be incurred\n";
      out.flush();
      return quarrix::Ok();
    }
    out << "Thank you for your purchase!\n";
  } else {
    out << "Export job finished.\n";
  }
  out << "Downloading...\n";
  out.flush();

  quarrix::DownloadOptions opts;
  opts.ctx = ctx;
  opts.transport = NewTransport(settings, Peer::kDownloadHost);
  opts.progress = [&progress](const quarrix::DownloadProgress& p) {
    progress.Downloading(p.name, p.written, p.size);
  };
  opts.retrying = [&progress, attempts = opts.retry.attempts](const quarrix::DownloadRetry& r) {
    std::string why =
        r.status ? "download host answered " + std::to_string(r.status) : r.cause.message();
    progress.Retrying(why, r.attempt, attempts, r.pause);
  };
  // Where a file cannot be written without a name, it is hidden under qrx's
  // own prefix until it is complete.
  const quarrix::DownloadNaming naming{.hidden_prefix = ".qrx-"};
  std::string output_file = cmd.String("output-file");
  quarrix::Status done = output_file.empty()
                             ? job->Download(OutputDirectory(cmd), opts, naming)
                             : job->DownloadFile(job->Id + "." + cmd.String("format"), output_file, opts, naming);
  progress.Clear();
  if (!done) return quarrix::Fail(ExitErrorFor(ctx, done.error(), id));
  return quarrix::Ok();
}

}  // namespace qrx
