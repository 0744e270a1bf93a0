// The ground area of an export and what it costs: the sandbox's stand-in for
// the service's geocoding and pricing.
#ifndef QX_SANDBOX_AREA_H_
#define QX_SANDBOX_AREA_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace sandbox {

// A box in degrees with its extent on the ground in metres.
struct Area {
  double lon_min = 0, lat_min = 0, lon_max = 0, lat_max = 0;
  double width_m = 0, height_m = 0;
  double km2() const { return width_m * height_m / 1e6; }
};

// The area of a bounding box.
Area AreaFromBox(double lon_min, double lat_min, double lon_max, double lat_max);

// The area of `width_m` by `height_m` metres centred on (lon, lat).
Area AreaAround(double lon, double lat, double width_m, double height_m);

// A point for an address: a fixed point in Berlin for any text (addresses
// are not looked up), spread deterministically by the text so that
// different addresses give different models. nullopt for an address that
// the sandbox pretends not to know ("nowhere").
struct LonLat {
  double lon, lat;
};
std::optional<LonLat> GeocodeAddress(const std::string& address);

// Areas below kFreeKm2 are free, so that tests can make both kinds of job:
// 1.99 EUR plus 1 EUR for every started 0.1 km².
constexpr double kFreeKm2 = 0.05;
constexpr double kMaxKm2 = 25.0;
int64_t PriceCents(const Area& area);

// The 64-bit FNV-1a hash of `s`: stable names and tags made from text.
uint64_t Fnv1a(std::string_view s);

}  // namespace sandbox

#endif  // QX_SANDBOX_AREA_H_
