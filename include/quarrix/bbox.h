// A rectangle by its smallest and largest longitude and latitude.
#ifndef QUARRIX_BBOX_H_
#define QUARRIX_BBOX_H_

#include <array>
#include <optional>
#include <span>
#include <string>

#include "quarrix/cord.h"
#include "quarrix/error.h"

namespace quarrix {

struct BBox {
  std::array<double, 4> v{};  // lonMin, latMin, lonMax, latMax

  Cord Min() const { return Cord{{v[0], v[1]}}; }
  Cord Max() const { return Cord{{v[2], v[3]}}; }
  // "lonMin,latMin,lonMax,latMax", each with six decimals.
  std::string String() const;
  // Both corners' ranges first, then their order; the first failure only.
  // Equal minimum and maximum pass.
  std::optional<Error> IsValid() const;
};

// Exactly four numbers, in list order; otherwise a box of zeros and
// "bbox must have 4 values".
std::pair<BBox, std::optional<Error>> BBoxFromSlice(std::span<const double> values);

}  // namespace quarrix

#endif  // QUARRIX_BBOX_H_
