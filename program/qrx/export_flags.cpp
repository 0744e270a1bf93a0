#include "qrx/export_flags.h"

#include <sys/stat.h>

#include <cstdint>
#include <optional>
#include <string>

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

}  // namespace qrx
