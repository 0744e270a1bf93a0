// What the user wants exported: the body of the create request.
#ifndef QUARRIX_EXPORT_CONFIG_H_
#define QUARRIX_EXPORT_CONFIG_H_

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "quarrix/bbox.h"
#include "quarrix/cord.h"
#include "quarrix/error.h"
#include "quarrix/json_record.h"

namespace quarrix {

// Optional fields are absent (left out of the JSON) or present (written,
// also when zero or false); the others are left out when empty or false.
class ExportConfig : public JsonEncodable {
 public:
  std::optional<BBox> Bbox;
  std::optional<Cord> Center;
  std::string Address;
  std::vector<double> Size;
  std::string Format;
  std::vector<std::string> Include;
  bool Separate_files = false;
  std::string Terrain_texture;
  bool Translate_to_origin = false;
  std::optional<int64_t> Srs_epsg;
  std::optional<double> Target_size_x;
  std::optional<double> Target_size_y;
  std::optional<double> Base_height;
  std::optional<double> Terrain_compression;
  std::optional<bool> Scale_z;

  // Success when the record may be sent; otherwise the first of Problems().
  [[nodiscard]] Status IsValid() const;

  // Every reason not to send the record: the box's error, then the
  // centre's; empty when it may be sent.
  [[nodiscard]] std::vector<Error> Problems() const;

  // Keys in a fixed order; fails for a number that is NaN or infinite.
  [[nodiscard]] Result<std::string> MarshalJSON() const override;
};

}  // namespace quarrix

#endif  // QUARRIX_EXPORT_CONFIG_H_
