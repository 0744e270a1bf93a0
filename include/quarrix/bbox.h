/// @file
/// A rectangle by its smallest and largest longitude and latitude.
#include "quarrix/export.h"  // first: the language check
#if !defined(QUARRIX_BBOX_H_) && defined(QUARRIX_CXX20)
#define QUARRIX_BBOX_H_

#include <array>
#include <span>
#include <string>

#include "quarrix/cord.h"
#include "quarrix/error.h"
#include "quarrix/export.h"

namespace quarrix {

/// A rectangle in degrees; a plain value.
struct QUARRIX_EXPORT BBox {
  std::array<double, 4> v{};  ///< lonMin, latMin, lonMax, latMax

  /// The lower corner (lonMin, latMin).
  Cord Min() const { return Cord{{v[0], v[1]}}; }
  /// The upper corner (lonMax, latMax).
  Cord Max() const { return Cord{{v[2], v[3]}}; }
  /// "lonMin,latMin,lonMax,latMax", each with six decimals.
  std::string String() const;
  /// Both corners' ranges first, then their order; the first failure only.
  /// Equal minimum and maximum pass.
  [[nodiscard]] Status IsValid() const;
};

/// The box of exactly four numbers, in list order; otherwise the error
/// "bbox must have 4 values".
[[nodiscard]] QUARRIX_EXPORT Result<BBox> BBoxFromSlice(std::span<const double> values);

}  // namespace quarrix

#endif  // QUARRIX_BBOX_H_
