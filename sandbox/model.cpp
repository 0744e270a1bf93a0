#include "sandbox/model.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace sandbox {
namespace {

constexpr double kCellMetres = 10;
constexpr int kMinCells = 4, kMaxCells = 48;
// The global grid that buildings stand on, in degrees (about 40 m square in
// central Europe).
constexpr double kLotLon = 0.0006, kLotLat = 0.00036;

uint64_t Mix(uint64_t x) {
  x ^= x >> 33;
  x *= 0xff51afd7ed558ccdull;
  x ^= x >> 33;
  x *= 0xc4ceb9fe1a85ec53ull;
  return x ^ (x >> 33);
}

// Maps ground coordinates to model coordinates.
struct Frame {
  Area area;
  double sx = 1, sy = 1, sz = 1;  // model units per metre
  double ox = 0, oy = 0;          // model origin in local metres
  double z_floor = 0;             // model z of the lowest ground point
  double ground_min = 0;          // the lowest ground point in metres
  double base = 1;                // base thickness in model units

  double X(double lon) const {
    return ((lon - area.lon_min) / (area.lon_max - area.lon_min) * area.width_m - ox) * sx;
  }
  double Y(double lat) const {
    return ((lat - area.lat_min) / (area.lat_max - area.lat_min) * area.height_m - oy) * sy;
  }
  double Z(double ground_m) const { return z_floor + (ground_m - ground_min) * sz; }
  Vec3 At(double lon, double lat, double z) const {
    return {float(X(lon)), float(Y(lat)), float(z)};
  }
};

int Cells(double metres) {
  return std::clamp(static_cast<int>(std::lround(metres / kCellMetres)), kMinCells, kMaxCells);
}

double GroundMin(const Area& a, int nx, int ny) {
  double lo = 1e9;
  for (int i = 0; i <= nx; ++i) {
    for (int j = 0; j <= ny; ++j) {
      lo = std::min(lo, GroundHeight(a.lon_min + (a.lon_max - a.lon_min) * i / nx,
                                     a.lat_min + (a.lat_max - a.lat_min) * j / ny));
    }
  }
  return lo;
}

Frame MakeFrame(const ExportRequest& req) {
  Frame f;
  f.area = req.area;
  const Area& a = req.area;
  if (req.target_size_x) f.sx = *req.target_size_x / a.width_m;
  if (req.target_size_y) f.sy = *req.target_size_y / a.height_m;
  if (req.target_size_x && !req.target_size_y) f.sy = f.sx;
  if (req.target_size_y && !req.target_size_x) f.sx = f.sy;
  // Compression flattens the relief; scale_z undoes the stretch that the
  // web-mercator projection gives horizontal distances at this latitude.
  double relief = 1.5 - req.terrain_compression;
  double mercator = 1 / std::cos((a.lat_min + a.lat_max) / 2 * 3.141592653589793 / 180);
  f.sz = std::min(f.sx, f.sy) * relief * (req.scale_z ? mercator : 1);
  f.base = req.base_height > 0 ? req.base_height : 0.5;
  f.ground_min = GroundMin(a, Cells(a.width_m), Cells(a.height_m));
  if (req.translate_to_origin) {
    f.z_floor = f.base;  // the bottom of the base lies on z = 0
  } else {
    f.ox = a.width_m / 2;
    f.oy = a.height_m / 2;
    f.z_floor = f.ground_min * f.sz;
  }
  return f;
}

// The boundary of an nx by ny grid as (i, j) pairs, counter-clockwise seen
// from above, without repeating the first point.
std::vector<std::pair<int, int>> Boundary(int nx, int ny) {
  std::vector<std::pair<int, int>> b;
  for (int i = 0; i < nx; ++i) b.emplace_back(i, 0);
  for (int j = 0; j < ny; ++j) b.emplace_back(nx, j);
  for (int i = nx; i > 0; --i) b.emplace_back(i, ny);
  for (int j = ny; j > 0; --j) b.emplace_back(0, j);
  return b;
}

Mesh TerrainSolid(const Frame& f) {
  const Area& a = f.area;
  int nx = Cells(a.width_m), ny = Cells(a.height_m);
  // Each grid point is computed once, so that neighbouring triangles share
  // vertices bit for bit: that is what makes the solid closed.
  std::vector<Vec3> top((nx + 1) * (ny + 1)), bottom((nx + 1) * (ny + 1));
  float z_bottom = float(f.z_floor - f.base);
  for (int i = 0; i <= nx; ++i) {
    for (int j = 0; j <= ny; ++j) {
      double lon = a.lon_min + (a.lon_max - a.lon_min) * i / nx;
      double lat = a.lat_min + (a.lat_max - a.lat_min) * j / ny;
      top[i * (ny + 1) + j] = f.At(lon, lat, f.Z(GroundHeight(lon, lat)));
      bottom[i * (ny + 1) + j] = f.At(lon, lat, z_bottom);
    }
  }
  auto T = [&](int i, int j) { return top[i * (ny + 1) + j]; };
  auto B = [&](int i, int j) { return bottom[i * (ny + 1) + j]; };
  Mesh m;
  for (int i = 0; i < nx; ++i) {
    for (int j = 0; j < ny; ++j) {
      m.push_back({T(i, j), T(i + 1, j), T(i + 1, j + 1)});
      m.push_back({T(i, j), T(i + 1, j + 1), T(i, j + 1)});
    }
  }
  Vec3 centre{float((B(0, 0).x + B(nx, ny).x) / 2), float((B(0, 0).y + B(nx, ny).y) / 2),
              z_bottom};
  auto ring = Boundary(nx, ny);
  for (size_t k = 0; k < ring.size(); ++k) {
    auto [pi, pj] = ring[k];
    auto [qi, qj] = ring[(k + 1) % ring.size()];
    m.push_back({B(pi, pj), B(qi, qj), T(qi, qj)});
    m.push_back({B(pi, pj), T(qi, qj), T(pi, pj)});
    m.push_back({centre, B(qi, qj), B(pi, pj)});
  }
  return m;
}

// The lowest ground under a footprint, sampled at its corners and centre.
double GroundUnder(const Building& b) {
  double lo = GroundHeight((b.lon0 + b.lon1) / 2, (b.lat0 + b.lat1) / 2);
  for (double lon : {b.lon0, b.lon1}) {
    for (double lat : {b.lat0, b.lat1}) lo = std::min(lo, GroundHeight(lon, lat));
  }
  return lo;
}

Mesh BuildingSolid(const Frame& f, const Building& b, bool on_terrain) {
  // Sunk a little into the ground so that no gap shows on a slope.
  double ground = on_terrain ? GroundUnder(b) - 1 : f.ground_min;
  double z0 = on_terrain ? f.Z(ground) : f.z_floor;
  double z1 = f.Z(ground + b.height_m);
  return BoxSolid(f.At(b.lon0, b.lat0, z0), f.At(b.lon1, b.lat1, z1));
}

}  // namespace

double GroundHeight(double lon, double lat) {
  return 35 + 8 * std::sin(lon * 1500) + 6 * std::cos(lat * 2100) +
         3 * std::sin((lon - lat) * 4700);
}

std::vector<Building> BuildingsIn(const Area& a) {
  std::vector<Building> out;
  int64_t i0 = static_cast<int64_t>(std::floor(a.lon_min / kLotLon));
  int64_t j0 = static_cast<int64_t>(std::floor(a.lat_min / kLotLat));
  int64_t i1 = static_cast<int64_t>(std::floor(a.lon_max / kLotLon));
  int64_t j1 = static_cast<int64_t>(std::floor(a.lat_max / kLotLat));
  for (int64_t j = j0; j <= j1; ++j) {
    for (int64_t i = i0; i <= i1; ++i) {
      uint64_t h = Mix(static_cast<uint64_t>(i) * 0x9e3779b97f4a7c15ull ^ static_cast<uint64_t>(j));
      if (h % 10 >= 4) continue;  // four lots in ten are built on
      double w = 0.25 + 0.4 * double((h >> 8) & 0xff) / 255;   // share of the lot
      double d = 0.25 + 0.4 * double((h >> 16) & 0xff) / 255;
      double lon0 = (i + 0.15) * kLotLon, lat0 = (j + 0.15) * kLotLat;
      Building b{lon0, lat0, lon0 + w * kLotLon, lat0 + d * kLotLat,
                 6 + 39 * double((h >> 24) & 0xff) / 255};
      if (b.lon0 < a.lon_min || b.lat0 < a.lat_min || b.lon1 > a.lon_max ||
          b.lat1 > a.lat_max) {
        continue;
      }
      out.push_back(b);
      if (out.size() == kMaxBuildings) return out;
    }
  }
  return out;
}

Mesh BoxSolid(Vec3 lo, Vec3 hi) {
  auto p = [&](int x, int y, int z) {
    return Vec3{x ? hi.x : lo.x, y ? hi.y : lo.y, z ? hi.z : lo.z};
  };
  return {
      {p(0, 0, 0), p(0, 1, 0), p(1, 1, 0)}, {p(0, 0, 0), p(1, 1, 0), p(1, 0, 0)},  // bottom
      {p(0, 0, 1), p(1, 0, 1), p(1, 1, 1)}, {p(0, 0, 1), p(1, 1, 1), p(0, 1, 1)},  // top
      {p(0, 0, 0), p(1, 0, 0), p(1, 0, 1)}, {p(0, 0, 0), p(1, 0, 1), p(0, 0, 1)},  // south
      {p(0, 1, 0), p(0, 1, 1), p(1, 1, 1)}, {p(0, 1, 0), p(1, 1, 1), p(1, 1, 0)},  // north
      {p(0, 0, 0), p(0, 0, 1), p(0, 1, 1)}, {p(0, 0, 0), p(0, 1, 1), p(0, 1, 0)},  // west
      {p(1, 0, 0), p(1, 1, 0), p(1, 1, 1)}, {p(1, 0, 0), p(1, 1, 1), p(1, 0, 1)},  // east
  };
}

Model BuildModel(const ExportRequest& req) {
  Frame f = MakeFrame(req);
  Model m;
  if (req.terrain) m.terrain = TerrainSolid(f);
  if (req.buildings) {
    for (const Building& b : BuildingsIn(req.area)) {
      m.buildings.push_back(BuildingSolid(f, b, req.terrain));
    }
  }
  return m;
}

}  // namespace sandbox
