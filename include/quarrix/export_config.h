/// @file
/// What the user wants exported: the body of the create request.
#include "quarrix/export.h"  // first: the language check
#if !defined(QUARRIX_EXPORT_CONFIG_H_) && defined(QUARRIX_CXX20)
#define QUARRIX_EXPORT_CONFIG_H_

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "quarrix/bbox.h"
#include "quarrix/cord.h"
#include "quarrix/error.h"
#include "quarrix/export.h"
#include "quarrix/json_record.h"

namespace quarrix {

/// The request record of a new export job: the area, the format and the
/// model's options, sent as JSON by CreateExport.
///
/// Optional fields are absent (left out of the JSON) or present (written,
/// also when zero or false); the others are left out when empty or false.
///
/// A plain record: const members may run on several threads at once while
/// no thread changes it.
class QUARRIX_EXPORT ExportConfig : public JsonEncodable {
 public:
  /// The area by its corners ("bbox").
  std::optional<BBox> Bbox;
  /// The area's centre, used with Size ("center").
  std::optional<Cord> Center;
  /// The area's centre by address, used with Size ("address").
  std::string Address;
  /// Width and height in metres around Center or Address ("size").
  std::vector<double> Size;
  /// The export format, such as "stl" ("format").
  std::string Format;
  /// Further data: "buildings", "terrain" ("include").
  std::vector<std::string> Include;
  /// Each building in a file of its own ("separate_files").
  bool Separate_files = false;
  /// The terrain texture setting ("terrain_texture").
  std::string Terrain_texture;
  /// The model moved to the origin ("translate_to_origin").
  bool Translate_to_origin = false;
  /// EPSG code of the result's reference system ("srs_epsg").
  std::optional<int64_t> Srs_epsg;
  /// Size in x in the format's units, millimetres for STL ("target_size_x").
  std::optional<double> Target_size_x;
  /// Size in y likewise ("target_size_y").
  std::optional<double> Target_size_y;
  /// Height of the base below the terrain's lowest point; -1 for none ("base_height").
  std::optional<double> Base_height;
  /// Terrain compression from 0.1 to 1 ("terrain_compression").
  std::optional<double> Terrain_compression;
  /// The z axis scaled to keep the terrain's aspect ratio ("scale_z").
  std::optional<bool> Scale_z;

  /// Success when the record may be sent; otherwise the first of Problems().
  [[nodiscard]] Status IsValid() const;

  /// Every reason not to send the record: the box's error, then the
  /// centre's; empty when it may be sent.
  [[nodiscard]] std::vector<Error> Problems() const;

  /// Keys in a fixed order; fails for a number that is NaN or infinite.
  [[nodiscard]] Result<std::string> MarshalJSON() const override;
};

}  // namespace quarrix

#endif  // QUARRIX_EXPORT_CONFIG_H_
