/*
 * Tests the model built from export requests. The first test builds many request variants, encodes
 * each building alone and then everything together, and expects CheckStl to accept every mesh;
 * each building must have 12 triangles, the count that BoxSolid produces. The second test ties the
 * terrain's position, size and triangle count to the options. The third checks that buildings lie
 * inside their area and come out the same on every call.
 */
#include "sandbox/model.h"

#include <gtest/gtest.h>

#include <cmath>

namespace sandbox {
namespace {

// Only buildings are switched on here; every other option keeps its ExportRequest default.
ExportRequest Around(double lon, double lat, double w, double h) {
  ExportRequest r;
  r.area = AreaAround(lon, lat, w, h);
  r.buildings = true;
  return r;
}

// Starts at infinity, so an empty mesh yields INFINITY rather than 0.
float MinZ(const Mesh& m) {
  float z = INFINITY;
  for (const Triangle& t : m) z = std::min({z, t.a.z, t.b.z, t.c.z});
  return z;
}

TEST(Model, EveryVariantIsAClosedSolid) {
  struct Case {
    const char* name;
    ExportRequest req;
  };
  std::vector<Case> cases;
  cases.push_back({"demo area", Around(13.4, 52.52, 300, 300)});
  cases.push_back({"tiny", Around(13.4, 52.52, 5, 5)});
  cases.push_back({"wide", Around(-70.6, -33.4, 4000, 900)});
  // Longitudes on both sides of 0 give negative lot indices in BuildingsIn.
  cases.push_back({"box across the meridian", {.area = AreaFromBox(-0.002, 51.47, 0.002, 51.48)}});
  ExportRequest r = Around(13.4, 52.52, 300, 300);
  r.translate_to_origin = true;
  r.target_size_x = 100;
  cases.push_back({"translated, 100 mm", r});
  r = Around(13.4, 52.52, 300, 200);
  r.target_size_x = 150;
  r.target_size_y = 80;
  // A base height of zero or less makes MakeFrame use 0.5 instead. A compression of 1 leaves
  // relief 1.5 − 1 = 0.5.
  r.base_height = -1;
  r.scale_z = true;
  r.terrain_compression = 1;
  cases.push_back({"no base, both sizes", r});
  r = Around(13.4, 52.52, 300, 300);
  r.terrain = false;
  cases.push_back({"buildings only", r});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Model m = BuildModel(c.req);
    // The combined mesh is checked as well as each building on its own.
    Mesh all = m.terrain;
    for (const Mesh& b : m.buildings) {
      auto n = CheckStl(EncodeStl(b, ""));
      ASSERT_TRUE(n.has_value()) << n.error().message();
      EXPECT_EQ(*n, 12);
      AppendMesh(all, b);
    }
    auto n = CheckStl(EncodeStl(all, ""));
    ASSERT_TRUE(n.has_value()) << n.error().message();
    // The terrain mesh is empty exactly when terrain was not asked for.
    EXPECT_EQ(m.terrain.empty(), !c.req.terrain);
  }
}

TEST(Model, TerrainFollowsTheOptions) {
  ExportRequest r = Around(13.4, 52.52, 300, 300);
  r.buildings = false;
  r.translate_to_origin = true;
  r.base_height = 4;
  Mesh m = BuildModel(r).terrain;
  // The comparison is exact: the bottom is z_floor − base = 4 − 4 = 0, with no rounding.
  EXPECT_EQ(MinZ(m), 0.0f);  // translated: the base stands on z = 0
  float max_x = -INFINITY;
  for (const Triangle& t : m) max_x = std::max({max_x, t.a.x, t.b.x, t.c.x});
  // Without a target size one model unit is one metre, and translation keeps ox at 0, so the east
  // edge is at x = 300.
  EXPECT_NEAR(max_x, 300, 1e-3);
  r.target_size_x = 120;  // millimetres for 300 m
  // sx = 120 / 300 = 0.4, and sy follows sx because no y size is given.
  m = BuildModel(r).terrain;
  max_x = -INFINITY;
  for (const Triangle& t : m) max_x = std::max({max_x, t.a.x, t.b.x, t.c.x});
  EXPECT_NEAR(max_x, 120, 1e-3);
  // 30 x 30 cells of 10 m: two triangles per cell on top, three per
  // boundary segment for the sides and the bottom.
  EXPECT_EQ(m.size(), 2u * 30 * 30 + 3u * 120);
}

TEST(Model, BuildingsAreStableAndInside) {
  Area big = AreaAround(13.4, 52.52, 600, 600);
  Area small = AreaAround(13.4, 52.52, 300, 300);
  auto in_small = BuildingsIn(small);
  auto in_big = BuildingsIn(big);
  ASSERT_FALSE(in_small.empty());
  // A 600 m square can hold more built lots than kMaxBuildings, and BuildingsIn stops at that cap.
  EXPECT_LE(in_big.size(), size_t{kMaxBuildings});
  for (const Building& b : in_small) {
    EXPECT_GE(b.lon0, small.lon_min);
    EXPECT_LE(b.lon1, small.lon_max);
    EXPECT_GE(b.lat0, small.lat_min);
    EXPECT_LE(b.lat1, small.lat_max);
    // Heights run from 6 to 45 m.
    EXPECT_GT(b.height_m, 5);
  }
  // A building is where it is, whatever area asks for it.
  auto again = BuildingsIn(small);
  // Index 0 is valid because the list was asserted to be non-empty above.
  ASSERT_EQ(again.size(), in_small.size());
  EXPECT_EQ(again[0].lon0, in_small[0].lon0);
  EXPECT_EQ(again[0].height_m, in_small[0].height_m);
}

}  // namespace
}  // namespace sandbox
