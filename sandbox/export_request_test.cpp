/*
 * Unit tests for ParseExportRequest and PriceCents, driven only through JSON request bodies and
 * the parsed result or refusal message they yield. One test reads a full body and checks every
 * field. One covers the defaults and the three ways of naming an area: a bbox, a center with a
 * size, or an address. A table of bad bodies pins each refusal message exactly, and a last test
 * pins the price at three area sizes.
 */
#include "sandbox/export_request.h"

#include <gtest/gtest.h>

namespace sandbox {
namespace {

TEST(ExportRequest, ReadsWhatTheClientSends) {
  // Unknown members such as unknown_key are accepted, and so is a trailing newline after the
  // object. A whole number written as 1e2 still reads as target_size_y 100.
  auto r = ParseExportRequest(
      R"({"center":[13.4,52.52],"size":[500,300],"format":"obj","include":["buildings"],)"
      R"("separate_files":true,"terrain_texture":"osm","translate_to_origin":true,"srs_epsg":3857,)"
      R"("target_size_x":100,"target_size_y":1e2,"base_height":-1,"terrain_compression":0.5,)"
      R"("scale_z":false,"unknown_key":[1,2]})"
      "\n");
  ASSERT_TRUE(r.has_value()) << r.error().message();
  // The area's extent in metres comes straight from `size`, given as width then height.
  EXPECT_NEAR(r->area.width_m, 500, 1e-6);
  EXPECT_NEAR(r->area.height_m, 300, 1e-6);
  // The area is centred on the given point, so the midpoint of its longitude bounds equals the
  // center's longitude.
  EXPECT_NEAR((r->area.lon_min + r->area.lon_max) / 2, 13.4, 1e-9);
  EXPECT_EQ(r->format, "obj");
  EXPECT_TRUE(r->buildings);
  EXPECT_FALSE(r->terrain);  // an include list names everything wanted
  EXPECT_TRUE(r->separate_files);
  EXPECT_EQ(r->terrain_texture, "osm");
  EXPECT_TRUE(r->translate_to_origin);
  EXPECT_EQ(r->srs_epsg, 3857);
  EXPECT_EQ(r->target_size_y, 100);
  EXPECT_EQ(r->base_height, -1);
  EXPECT_EQ(r->terrain_compression, 0.5);
  EXPECT_FALSE(r->scale_z);
  EXPECT_FALSE(r->fail);
}

TEST(ExportRequest, DefaultsAndTheWaysToNameAnArea) {
  // When bbox is present, center is not read at all: a string there, which center itself would
  // refuse, causes no error.
  auto bbox = ParseExportRequest(R"({"bbox":[13.4,52.5,13.41,52.51],"center":"ignored"})");
  ASSERT_TRUE(bbox.has_value()) << bbox.error().message();
  EXPECT_EQ(bbox->area.lon_max, 13.41);
  // The expected defaults with no options: stl format, terrain only, base_height 10 and
  // terrain_compression 0.3.
  EXPECT_EQ(bbox->format, "stl");
  EXPECT_TRUE(bbox->terrain);
  EXPECT_FALSE(bbox->buildings);
  EXPECT_EQ(bbox->base_height, 10);
  EXPECT_EQ(bbox->terrain_compression, 0.3);
  // A size with a single number gives a square area, so the height is 200 m as well.
  auto square = ParseExportRequest(R"({"address":"Unter den Linden 1, Berlin","size":[200]})");
  ASSERT_TRUE(square.has_value()) << square.error().message();
  EXPECT_NEAR(square->area.height_m, 200, 1e-6);
  auto other = ParseExportRequest(R"({"address":"Alexanderplatz 1","size":[200]})");
  // Different addresses must lead to different areas.
  EXPECT_NE(other->area.lon_min, square->area.lon_min);
  // The address "fail" is not refused; it parses and sets the request's fail flag.
  auto fail = ParseExportRequest(R"({"address":"fail","size":[100,100]})");
  ASSERT_TRUE(fail.has_value());
  EXPECT_TRUE(fail->fail);
}

TEST(ExportRequest, RefusesBadBodies) {
  struct Case {
    const char* body;
    const char* message;
  } cases[] = {
      {"", "request body is not valid JSON"},
      {"{\"center\":", "request body is not valid JSON"},
      {"[1,2]", "request body must be a JSON object"},
      {"{}", "missing bbox, center or address"},
      {R"({"address":"","size":[1]})", "missing bbox, center or address"},
      {R"({"center":[13.4,52.5]})", "missing size"},
      {R"({"center":[13.4,52.5],"size":[1,2,3]})", "size must be an array of 1 or 2 numbers"},
      {R"({"center":[13.4,52.5],"size":[0,10]})", "size must be positive"},
      {R"({"center":[13.4],"size":[10]})", "center must be an array of 2 numbers"},
      {R"({"center":["13.4",52.5],"size":[10]})", "center must be an array of 2 numbers"},
      {R"({"center":[190,52.5],"size":[10]})", "longitude must be between -180 and 180"},
      {R"({"center":[13,-91],"size":[10]})", "latitude must be between -90 and 90"},
      {R"({"bbox":[13.4,52.5,13.41]})", "bbox must be an array of 4 numbers"},
      {R"({"bbox":[13.5,52.5,13.4,52.6]})", "lonMin must be less than lonMax"},
      {R"({"bbox":[13.4,52.6,13.5,52.5]})", "latMin must be less than latMax"},
      {R"({"bbox":[13.4,52.5,13.4,52.6]})", "area is empty"},
      {R"({"bbox":[13,52,14,53]})", "area too large: at most 25 km2"},
      {R"({"address":"nowhere","size":[10]})", "address not found: \"nowhere\""},
      {R"({"center":[13.4,52.5],"size":[10],"include":["trees"]})", "unknown include value \"trees\""},
      {R"({"center":[13.4,52.5],"size":[10],"include":"terrain"})", "include must be an array of strings"},
      {R"({"center":[13.4,52.5],"size":[10],"format":"../stl"})", "unknown format \"../stl\""},
      {R"({"center":[13.4,52.5],"size":[10],"separate_files":1})", "separate_files must be true or false"},
      {R"({"center":[13.4,52.5],"size":[10],"srs_epsg":3857.5})", "srs_epsg must be an integer"},
      {R"({"center":[13.4,52.5],"size":[10],"base_height":"10"})", "base_height must be a number"},
      {R"({"center":[13.4,52.5],"size":[10],"target_size_x":-5})", "target_size_x must be positive"},
      {R"({"center":[13.4,52.5],"size":[10],"terrain_compression":2})",
       "terrain_compression must be between 0.1 and 1"},
  };
  // Every body must be refused, and its error message must match the table text exactly.
  for (const Case& c : cases) {
    auto r = ParseExportRequest(c.body);
    ASSERT_FALSE(r.has_value()) << c.body;
    EXPECT_EQ(r.error().message(), c.message) << c.body;
  }
}

TEST(ExportRequest, PriceDependsOnTheArea) {
  // Each area is a square around the same point, so its km² is the side squared: 200 m gives 0.2 ×
  // 0.2 = 0.04.
  EXPECT_EQ(PriceCents(AreaAround(13.4, 52.52, 200, 200)), 0);   // 0.04 km²
  EXPECT_EQ(PriceCents(AreaAround(13.4, 52.52, 300, 300)), 299); // 0.09 km²
  EXPECT_EQ(PriceCents(AreaAround(13.4, 52.52, 1000, 1000)), 1199);
}

}  // namespace
}  // namespace sandbox
