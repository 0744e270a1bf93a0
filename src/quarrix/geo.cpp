#include "base/strings.h"
#include "quarrix/bbox.h"
#include "quarrix/cord.h"

namespace quarrix {

std::string Cord::String() const {
  return base::FormatFixed(v[0], 6) + "," + base::FormatFixed(v[1], 6);
}

std::optional<Error> Cord::IsValid() const {
  // Two comparisons each, so that NaN passes both.
  if (Lon() < -180 || Lon() > 180) return Error("longitude must be between -180 and 180");
  if (Lat() < -90 || Lat() > 90) return Error("latitude must be between -90 and 90");
  return std::nullopt;
}

std::pair<Cord, std::optional<Error>> NewCordFromSlice(std::span<const double> values) {
  if (values.size() != 2) return {Cord{}, Error("Cord must have 2 values")};
  return {Cord{{values[0], values[1]}}, std::nullopt};
}

std::string BBox::String() const {
  std::string out;
  for (size_t i = 0; i < v.size(); ++i) {
    if (i) out += ',';
    out += base::FormatFixed(v[i], 6);
  }
  return out;
}

std::optional<Error> BBox::IsValid() const {
  if (auto e = Min().IsValid()) return e;
  if (auto e = Max().IsValid()) return e;
  if (v[0] > v[2]) return Error("lonMin must be less than lonMax");
  if (v[1] > v[3]) return Error("latMin must be less than latMax");
  return std::nullopt;
}

std::pair<BBox, std::optional<Error>> BBoxFromSlice(std::span<const double> values) {
  if (values.size() != 4) return {BBox{}, Error("bbox must have 4 values")};
  return {BBox{{values[0], values[1], values[2], values[3]}}, std::nullopt};
}

}  // namespace quarrix
