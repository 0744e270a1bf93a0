#include "qrx/export_workflow.h"

#include <sys/stat.h>

#include <istream>
#include <ostream>
#include <thread>

#include "base/strings.h"
#include "quarrix/job_id.h"

namespace qrx {
namespace {

constexpr std::chrono::seconds kFirstInterval{3};
constexpr std::chrono::seconds kWaitLimit{300};

// A result to the service's taste: negative zero counts as zero; NaN is
// not zero and is sent (for the JSON writer to refuse).
void SetIfNonZero(std::optional<double>& field, double v) {
  if (v != 0) field = v;
}

}  // namespace

quarrix::Result<quarrix::ExportConfig> simpleJobConfigFromCmd(const cli::Command& cmd) {
  quarrix::ExportConfig cfg;
  auto bbox = cmd.Float64Slice("bbox");
  if (!bbox.empty()) {
    auto [box, err] = quarrix::BBoxFromSlice(bbox);
    if (err) return std::unexpected(*err);
    cfg.Bbox = box;
  } else if (auto center = cmd.Float64Slice("center"); !center.empty()) {
    auto [cord, err] = quarrix::NewCordFromSlice(center);
    if (err) return std::unexpected(*err);
    cfg.Center = cord;
    cfg.Size = cmd.Float64Slice("size");
  } else if (auto address = cmd.String("address"); !address.empty()) {
    cfg.Address = address;
    cfg.Size = cmd.Float64Slice("size");
  } else {
    return quarrix::Fail("missing bbox, center or address");
  }

  std::string output_file = cmd.String("output-file");
  // Any entry under that name counts, a dangling symbolic link too: the
  // download would refuse it after the job was paid for.
  struct stat st;
  if (!output_file.empty() && lstat(output_file.c_str(), &st) == 0) {
    return quarrix::Fail("output file already exists");
  }

  cfg.Format = cmd.String("format");
  cfg.Include = cmd.StringSlice("include");
  cfg.Separate_files = cmd.Bool("separate-files");
  cfg.Terrain_texture = cmd.String("terrain-texture");
  cfg.Translate_to_origin = cmd.Bool("translate-to-origin");
  SetIfNonZero(cfg.Base_height, cmd.Float64("base-height"));
  SetIfNonZero(cfg.Terrain_compression, cmd.Float64("terrain-compression"));
  SetIfNonZero(cfg.Target_size_x, cmd.Float64("target-size-x"));
  SetIfNonZero(cfg.Target_size_y, cmd.Float64("target-size-y"));
  if (int64_t epsg = cmd.Int64("srs-epsg"); epsg != 0) cfg.Srs_epsg = epsg;
  if (cmd.Bool("scale-z")) cfg.Scale_z = true;
  return cfg;
}

Waiter Waiter::Real() {
  Waiter w;
  w.sleep = [](const quarrix::Context& ctx, std::chrono::seconds d) {
    // Sleeps in short steps, so that a cancellation ends the wait promptly.
    auto until = std::chrono::steady_clock::now() + d;
    while (!ctx.Done()) {
      auto left = until - std::chrono::steady_clock::now();
      if (left <= std::chrono::steady_clock::duration::zero()) return;
      std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(
          left, std::chrono::milliseconds(100)));
    }
  };
  w.now = &std::chrono::steady_clock::now;
  return w;
}

quarrix::Result<quarrix::ExportJob> runSimpleExport(const quarrix::Context& ctx, quarrix::Client& client,
                                                    const quarrix::ExportConfig& config, std::ostream& out,
                                                    const Waiter& waiter) {
  auto created = client.SimpleExport->CreateExport(ctx, config);
  if (created.error) return std::unexpected(*created.error);
  quarrix::ExportJob job = std::move(*created.value);
  // The identifier names the job in every later request and its folder on
  // disk: a record that cannot is not gone on with.
  if (!quarrix::ValidJobId(job.Id)) return std::unexpected(quarrix::InvalidJobId(job.Id));
  out << "Export job " << qx::EscapeControls(job.Id) << " started\n";
  out.flush();
  if (waiter.created) waiter.created(job);
  auto start = waiter.now();
  auto interval = kFirstInterval;
  for (;;) {
    waiter.sleep(ctx, interval);
    if (auto err = ctx.Err()) return std::unexpected(*err);
    auto polled = client.Export->GetExportJob(ctx, job.Id);
    if (polled.error) return std::unexpected(*polled.error);
    if (polled.value->Id.empty()) {
      return quarrix::Fail("reply for export job " + qx::Quote(job.Id) + " holds no job id");
    }
    if (!quarrix::ValidJobId(polled.value->Id)) {
      return std::unexpected(quarrix::InvalidJobId(polled.value->Id));
    }
    job = std::move(*polled.value);
    if (waiter.polled) waiter.polled(job);
    // The state is judged before the time: a job done at a late poll counts.
    if (job.IsFailed()) return quarrix::Fail("export job failed");
    if (job.IsDone()) return job;
    interval += std::chrono::seconds(1);
    if (waiter.now() - start > kWaitLimit) return quarrix::Fail("timeout");
  }
}

bool askConfirm(std::string_view question, std::istream& in, std::ostream& out) {
  out << question << " [y/n]: ";
  out.flush();
  std::string word;
  int ch;
  // White space before the word, but not the line end, is skipped.
  while ((ch = in.get()) != std::char_traits<char>::eof() && ch != '\n' && std::isspace(ch)) {
  }
  while (ch != std::char_traits<char>::eof() && !std::isspace(ch)) {
    word += static_cast<char>(ch);
    ch = in.get();
  }
  return word == "y" || word == "Y";
}

}  // namespace qrx
