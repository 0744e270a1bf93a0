#include "qrx/export_workflow.h"

#include <sys/stat.h>

#include <chrono>
#include <istream>
#include <memory>
#include <ostream>

#include "base/strings.h"

namespace qrx {
namespace {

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
    QUARRIX_ASSIGN_OR_RETURN(cfg.Bbox, quarrix::BBoxFromSlice(bbox));
  } else if (auto center = cmd.Float64Slice("center"); !center.empty()) {
    QUARRIX_ASSIGN_OR_RETURN(cfg.Center, quarrix::NewCordFromSlice(center));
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
  w.clock = quarrix::SystemClock();
  return w;
}

Waiter ShowingProgress(Waiter waiter, ProgressLine& progress, std::string& id) {
  if (!waiter.clock) waiter.clock = quarrix::SystemClock();
  auto start = std::make_shared<std::chrono::steady_clock::time_point>();
  waiter.created = [&progress, &id, clock = waiter.clock, start,
                    then = std::move(waiter.created)](const quarrix::ExportJob& j) {
    id = j.Id;
    *start = clock->Now();
    progress.Waiting(id, j.Status, std::chrono::seconds(0));
    if (then) then(j);
  };
  waiter.polled = [&progress, &id, clock = waiter.clock, start,
                   then = std::move(waiter.polled)](const quarrix::ExportJob& j) {
    if (!j.IsDone() && !j.IsFailed()) {
      auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(clock->Now() - *start);
      progress.Waiting(id, j.Status, elapsed);
    }
    if (then) then(j);
  };
  return waiter;
}

quarrix::Result<quarrix::ExportJob> runSimpleExport(const quarrix::Context& ctx, quarrix::Client& client,
                                                    const quarrix::ExportConfig& config, std::ostream& out,
                                                    const Waiter& waiter) {
  QUARRIX_ASSIGN_OR_RETURN(quarrix::ExportJob created, client.SimpleExport->CreateExport(ctx, config));
  // The identifier names the job in every later request and its folder on
  // disk: a record that cannot is not gone on with.
  if (!quarrix::ValidJobId(created.Id)) return quarrix::Fail(quarrix::InvalidJobId(created.Id));
  out << "Export job " << quarrix::base::EscapeControls(created.Id) << " started\n";
  out.flush();
  if (waiter.created) waiter.created(created);
  return client.Export->WaitForExportJob(ctx, std::move(created), waiter);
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
