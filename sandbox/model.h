// The 3D model of an export: terrain as a closed solid (a height field over
// the area with sides and a bottom) and buildings as boxes standing on it.
// Everything is a pure function of the request, so that the same request
// always yields the same bytes.
#ifndef QX_SANDBOX_MODEL_H_
#define QX_SANDBOX_MODEL_H_

#include <vector>

#include "sandbox/export_request.h"
#include "sandbox/stl.h"

namespace sandbox {

// Ground height in metres at a point; smooth, deterministic, 15 to 55 m.
double GroundHeight(double lon, double lat);

// A building's footprint in degrees and its height in metres.
struct Building {
  double lon0, lat0, lon1, lat1;
  double height_m;
};

// The buildings standing wholly inside `area`, at most kMaxBuildings, in a
// fixed order. They sit on a global grid, so overlapping areas share them.
constexpr int kMaxBuildings = 40;
std::vector<Building> BuildingsIn(const Area& area);

// The solids of one export, in model units (metres, or millimetres once a
// target size is given).
struct Model {
  Mesh terrain;                 // empty when terrain is not included
  std::vector<Mesh> buildings;  // empty when buildings are not included
};
Model BuildModel(const ExportRequest& req);

// A box from (x0, y0, z0) to (x1, y1, z1), faces pointing outwards.
// REQUIRES: x0 < x1, y0 < y1, z0 < z1.
Mesh BoxSolid(Vec3 lo, Vec3 hi);

}  // namespace sandbox

#endif  // QX_SANDBOX_MODEL_H_
