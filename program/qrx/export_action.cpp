#include <algorithm>
#include <cstdio>
#include <functional>
#include <iostream>

#include "base/strings.h"
#include "qrx/actions.h"
#include "qrx/export_workflow.h"
#include "qrx/interrupt.h"
#include "qrx/progress.h"

namespace qrx {
namespace {

// Ends the command: after an interrupt with the job's whereabouts and the
// interrupt's status (an error that the interrupt did not cause, such as a
// failure to publish the files completed by then, is said first), otherwise
// with the error.
cli::Outcome Failed(const quarrix::Context& ctx, const quarrix::Error& err, const std::string& id) {
  // Messages carry text from the service: shown with control characters
  // escaped.
  std::string why = quarrix::base::EscapeControls(err.message());
  if (!ctx.Done()) return cli::Exit(why, 1);
  std::string said = err.Is(quarrix::ErrCanceled) ? "" : why + "\n";
  if (id.empty()) return cli::Exit(said + "interrupted", InterruptStatus());
  std::string shown = quarrix::base::EscapeControls(id);
  return cli::Exit(said + "interrupted: export job " + shown + " stays on the service, see qrx info " + shown,
                   InterruptStatus());
}

// A clock whose sleeps redraw the progress line once a second.
class DrawingClock final : public quarrix::Clock {
 public:
  DrawingClock(std::shared_ptr<const quarrix::Clock> real, std::function<void()> draw)
      : real_(std::move(real)), draw_(std::move(draw)) {}

  std::chrono::steady_clock::time_point Now() const override { return real_->Now(); }

  void Sleep(const quarrix::Context& ctx, std::chrono::steady_clock::duration d) const override {
    constexpr std::chrono::seconds kRedraw{1};
    for (auto left = d; left.count() > 0 && !ctx.Done(); left -= kRedraw) {
      draw_();
      real_->Sleep(ctx, std::min<std::chrono::steady_clock::duration>(left, kRedraw));
    }
  }

 private:
  std::shared_ptr<const quarrix::Clock> real_;
  std::function<void()> draw_;
};

// The real waiter, drawing the job's state on the progress line once a
// second while it sleeps.
Waiter ShowingProgress(ProgressLine& progress, std::string& id) {
  Waiter w = Waiter::Real();
  if (!ProgressLine::WantedForStderr()) {
    w.created = [&id](const quarrix::ExportJob& j) { id = j.Id; };
    return w;
  }
  auto state = std::make_shared<std::pair<std::string, std::chrono::steady_clock::time_point>>();
  w.created = [&id, state](const quarrix::ExportJob& j) {
    id = j.Id;
    *state = {j.Status, std::chrono::steady_clock::now()};
  };
  w.polled = [state](const quarrix::ExportJob& j) { state->first = j.Status; };
  w.clock = std::make_shared<DrawingClock>(w.clock, [&progress, &id, state] {
    auto elapsed = std::chrono::steady_clock::now() - state->second;
    progress.Waiting(id, state->first, std::chrono::duration_cast<std::chrono::seconds>(elapsed));
  });
  return w;
}

}  // namespace

cli::Outcome exportAction(const quarrix::Context& ctx, cli::Command& cmd) {
  auto config = simpleJobConfigFromCmd(cmd);
  if (!config) return cli::Exit(quarrix::base::EscapeControls(config.error().message()), 1);
  std::ostream& out = cmd.Out();
  ProgressLine progress(ProgressLine::WantedForStderr(), stderr);
  CancelOnInterrupt(true);  // from here on, work cleans up after itself

  std::string id;
  auto job = runSimpleExport(ctx, *c, *config, out, ShowingProgress(progress, id));
  progress.Clear();
  if (!job) return Failed(ctx, job.error(), id);

  out << "Preview URL: " << job->Preview_url.String() << "\n";
  if (job->PriceEUR() > 0 && !cmd.Bool("skip-confirm")) {
    out << "Export job finished, price: " << quarrix::base::FormatFixed(job->PriceEUR(), 2)
        << " EUR (VAT not included) \n";
    bool yes = askConfirm("Do you want to download the result?", std::cin, out);
    if (ctx.Done()) return Failed(ctx, quarrix::ErrCanceled, id);
    if (!yes) {
      out << "Download cancelled, no cost will be incurred\n";
      out.flush();
      return {};
    }
    out << "Thank you for your purchase!\n";
  } else {
    out << "Export job finished.\n";
  }
  out << "Downloading...\n";
  out.flush();

  if (cmd.String("output").empty()) (void)cmd.Set("output", ".");
  quarrix::DownloadOptions opts;
  opts.ctx = ctx;
  quarrix::http::TransportOptions transport = TransportFromEnvironment();
  transport.spare_connection = true;  // for the range requests, beside the first reply
  transport.http2 = true;             // or all on one connection, where the host speaks HTTP/2
  opts.transport = quarrix::http::NewTransport(transport);
  opts.progress = [&progress](const quarrix::DownloadProgress& p) {
    progress.Downloading(p.name, p.written, p.size);
  };
  opts.retrying = [&progress, attempts = opts.retry.attempts](const quarrix::DownloadRetry& r) {
    std::string why =
        r.status ? "download host answered " + std::to_string(r.status) : r.cause.message();
    progress.Retrying(why, r.attempt, attempts, r.pause);
  };
  std::string output_file = cmd.String("output-file");
  quarrix::Status done = output_file.empty()
                             ? job->Download(cmd.String("output"), opts)
                             : job->DownloadFile(job->Id + "." + cmd.String("format"), output_file, opts);
  progress.Clear();
  if (!done) return Failed(ctx, done.error(), id);
  return {};
}

}  // namespace qrx
