/*
 * Checks an export configuration and writes it as the JSON object for the wire form. Problems
 * gathers the box's validity error and then the centre's, and IsValid reports the first of them.
 * MarshalJSON writes only the members that are set, in a fixed order, and stops at the first
 * number the writer refuses.
 */
#include "quarrix/export_config.h"

#include "json/writer.h"

namespace quarrix {

// Only the box and the centre are checked; other fields such as Address never add a problem.
std::vector<Error> ExportConfig::Problems() const {
  std::vector<Error> errs;
  if (Bbox) {
    if (auto st = Bbox->IsValid(); !st) errs.push_back(st.error());
  }
  if (Center) {
    if (auto st = Center->IsValid(); !st) errs.push_back(st.error());
  }
  return errs;
}

Status ExportConfig::IsValid() const {
  auto errs = Problems();
  if (errs.empty()) return Ok();
  return Fail(errs.front());
}

Result<std::string> ExportConfig::MarshalJSON() const {
  json::Writer w;
  auto numbers = [&](const char* key, std::span<const double> vs) -> Status {
    w.Key(key);
    w.BeginArray();
    for (double d : vs) {
      QUARRIX_RETURN_IF_ERROR(w.Number(d));
    }
    w.EndArray();
    return Ok();
  };
  // Optional numbers are written whenever they are present, so a zero still appears, unlike the
  // two flags that are written only when true.
  auto number = [&](const char* key, const std::optional<double>& d) -> Status {
    if (!d) return Ok();
    w.Key(key);
    return w.Number(*d);
  };
  w.BeginObject();
  if (Bbox) {
    QUARRIX_RETURN_IF_ERROR(numbers("bbox", Bbox->v));
  }
  if (Center) {
    QUARRIX_RETURN_IF_ERROR(numbers("center", Center->v));
  }
  if (!Address.empty()) {
    w.Key("address");
    w.String(Address);
  }
  if (!Size.empty()) {
    QUARRIX_RETURN_IF_ERROR(numbers("size", Size));
  }
  if (!Format.empty()) {
    w.Key("format");
    w.String(Format);
  }
  if (!Include.empty()) {
    w.Key("include");
    w.BeginArray();
    for (const auto& s : Include) w.String(s);
    w.EndArray();
  }
  if (Separate_files) {
    w.Key("separate_files");
    w.Bool(true);
  }
  if (!Terrain_texture.empty()) {
    w.Key("terrain_texture");
    w.String(Terrain_texture);
  }
  if (Translate_to_origin) {
    w.Key("translate_to_origin");
    w.Bool(true);
  }
  if (Srs_epsg) {
    w.Key("srs_epsg");
    w.Int(*Srs_epsg);
  }
  // Pointers to the four optional members let the loop read them without copying them; the order
  // of this list is their order in the output.
  for (auto [key, value] : {std::pair{"target_size_x", &Target_size_x}, {"target_size_y", &Target_size_y},
                            {"base_height", &Base_height}, {"terrain_compression", &Terrain_compression}}) {
    QUARRIX_RETURN_IF_ERROR(number(key, *value));
  }
  if (Scale_z) {
    w.Key("scale_z");
    w.Bool(*Scale_z);
  }
  w.EndObject();
  return w.Finish();
}

}  // namespace quarrix
