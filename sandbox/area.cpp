/*
 * Converts a bounding box, or a centre with a size, into an Area that carries both degree and
 * metre extents, scaling longitude by the cosine of latitude. It also hashes text into a pretend
 * geocoded point and prices an area by its square kilometres.
 */
#include "sandbox/area.h"

#include <cmath>
#include <numbers>

namespace sandbox {
namespace {

constexpr double kMetresPerDegreeLat = 110574.0;
constexpr double kMetresPerDegreeLonAtEquator = 111320.0;

// At 60° latitude the cosine is 0.5, so one degree of longitude spans 55,660 m.
double MetresPerDegreeLon(double lat) {
  return kMetresPerDegreeLonAtEquator * std::cos(lat * std::numbers::pi / 180.0);
}

}  // namespace

uint64_t Fnv1a(std::string_view s) {
  uint64_t h = 1469598103934665603ull;
  for (unsigned char ch : s) {
    h ^= ch;
    h *= 1099511628211ull;
  }
  return h;
}

Area AreaFromBox(double lon_min, double lat_min, double lon_max, double lat_max) {
  double mid = (lat_min + lat_max) / 2;
  return Area{lon_min, lat_min, lon_max, lat_max,
              (lon_max - lon_min) * MetresPerDegreeLon(mid),
              (lat_max - lat_min) * kMetresPerDegreeLat};
}

Area AreaAround(double lon, double lat, double width_m, double height_m) {
  double half_lon = width_m / 2 / MetresPerDegreeLon(lat);
  double half_lat = height_m / 2 / kMetresPerDegreeLat;
  return Area{lon - half_lon, lat - half_lat, lon + half_lon, lat + half_lat,
              width_m, height_m};
}

std::optional<LonLat> GeocodeAddress(const std::string& address) {
  if (address == "nowhere") return std::nullopt;
  uint64_t h = Fnv1a(address);
  // u and v come from separate 16-bit slices of the hash and each lies in [0, 1], so the point
  // stays within lon 13.30–13.50 and lat 52.45–52.55.
  double u = double(h & 0xffff) / 0xffff;
  double v = double((h >> 16) & 0xffff) / 0xffff;
  return LonLat{13.30 + 0.2 * u, 52.45 + 0.1 * v};
}

int64_t PriceCents(const Area& area) {
  double km2 = area.km2();
  if (km2 < kFreeKm2) return 0;
  // A 0.25 km² area gives ceil(2.5) = 3 started tenths, so 199 + 300 = 499 cents.
  return 199 + 100 * static_cast<int64_t>(std::ceil(km2 * 10));
}

}  // namespace sandbox
