/*
 * Formats, validates and builds the two geographic value types: a Cord of two doubles (longitude,
 * latitude) and a BBox of four, whose first two form its Min corner and last two its Max.
 * Validation checks each coordinate's range, and for a box both corners before their order.
 */
#include "base/strings.h"
#include "quarrix/bbox.h"
#include "quarrix/cord.h"

namespace quarrix {

std::string Cord::String() const {
  // Both parts use six decimals, so 13.4 prints as 13.400000.
  return base::FormatFixed(v[0], 6) + "," + base::FormatFixed(v[1], 6);
}

Status Cord::IsValid() const {
  // Two comparisons each, so that NaN passes both.
  if (Lon() < -180 || Lon() > 180) return Fail(ErrorCode::kInvalidArgument, "longitude must be between -180 and 180");
  if (Lat() < -90 || Lat() > 90) return Fail(ErrorCode::kInvalidArgument, "latitude must be between -90 and 90");
  return Ok();
}

Result<Cord> NewCordFromSlice(std::span<const double> values) {
  if (values.size() != 2) return Fail(ErrorCode::kInvalidArgument, "Cord must have 2 values");
  return Cord{{values[0], values[1]}};
}

std::string BBox::String() const {
  std::string out;
  for (size_t i = 0; i < v.size(); ++i) {
    if (i) out += ',';
    out += base::FormatFixed(v[i], 6);
  }
  return out;
}

Status BBox::IsValid() const {
  QUARRIX_RETURN_IF_ERROR(Min().IsValid());
  QUARRIX_RETURN_IF_ERROR(Max().IsValid());
  // Equal bounds pass, since only a strictly greater minimum fails; a NaN bound passes as well.
  if (v[0] > v[2]) return Fail(ErrorCode::kInvalidArgument, "lonMin must be less than lonMax");
  if (v[1] > v[3]) return Fail(ErrorCode::kInvalidArgument, "latMin must be less than latMax");
  return Ok();
}

Result<BBox> BBoxFromSlice(std::span<const double> values) {
  if (values.size() != 4) return Fail(ErrorCode::kInvalidArgument, "bbox must have 4 values");
  return BBox{{values[0], values[1], values[2], values[3]}};
}

}  // namespace quarrix
