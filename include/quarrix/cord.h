/// @file
/// A point by longitude and latitude in degrees.
#include "quarrix/export.h"  // first: the language check
#if !defined(QUARRIX_CORD_H_) && defined(QUARRIX_CXX20)
#define QUARRIX_CORD_H_

#include <array>
#include <span>
#include <string>

#include "quarrix/error.h"
#include "quarrix/export.h"

namespace quarrix {

/// A point in degrees; a plain value.
struct QUARRIX_EXPORT Cord {
  std::array<double, 2> v{};  ///< longitude, latitude

  /// The longitude, the first element.
  double Lon() const { return v[0]; }
  /// The latitude, the second element.
  double Lat() const { return v[1]; }
  /// The point with its elements exchanged (latitude first).
  Cord Swap() const { return Cord{{v[1], v[0]}}; }
  /// "lon,lat", each with six decimals: 13.400000,52.520000.
  std::string String() const;
  /// The first range that fails, longitude before latitude. The bounds are
  /// valid; a value that is not a number fails no comparison.
  [[nodiscard]] Status IsValid() const;
};

/// The point of exactly two numbers, in list order; otherwise the error
/// "Cord must have 2 values".
[[nodiscard]] QUARRIX_EXPORT Result<Cord> NewCordFromSlice(std::span<const double> values);

}  // namespace quarrix

#endif  // QUARRIX_CORD_H_
