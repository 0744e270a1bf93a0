/*
 * Tests the wire form of an export configuration and its validity checks: a table of
 * configurations compared with exact JSON text, the refusal of non-finite numbers, and the order
 * in which box and centre problems are reported.
 */
#include "quarrix/export_config.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace quarrix {
namespace {

TEST(ExportConfigTest, WireFormTable) {
  struct Case { const char* name; ExportConfig cfg; const char* want; };
  ExportConfig center;
  center.Center = Cord{{13.4, 52.52}};
  center.Size = {500, 500};
  center.Format = "stl";
  center.Include = {"buildings", "terrain"};

  ExportConfig everything;
  everything.Bbox = BBox{{13.4, 52.5, 13.5, 52.6}};
  everything.Center = Cord{{1, 2}};
  everything.Address = "Unter den Linden 1 & <Berlin>";
  everything.Size = {300};
  everything.Format = "obj";
  everything.Include = {"terrain"};
  everything.Separate_files = true;
  everything.Terrain_texture = "sat";
  everything.Translate_to_origin = true;
  everything.Srs_epsg = 3857;
  everything.Target_size_x = 100;
  everything.Target_size_y = 1e21;
  everything.Base_height = -1;
  everything.Terrain_compression = 0.3;
  everything.Scale_z = true;

  // Optional values that are present but zero or false must still appear, while members that are
  // unset stay out.
  ExportConfig zeros;
  zeros.Srs_epsg = 0;
  zeros.Scale_z = false;
  zeros.Base_height = 0;

  // The expected texts end in a newline, as the writer's output does. The "everything" case shows
  // members in the writer's fixed order, whatever order they were assigned in, the address's '&'
  // and '<' left unescaped, and 1e21 written as 1e+21.
  const Case cases[] = {
      {"empty", ExportConfig{}, "{}\n"},
      {"center", center,
       "{\"center\":[13.4,52.52],\"size\":[500,500],\"format\":\"stl\",\"include\":[\"buildings\",\"terrain\"]}\n"},
      {"everything", everything,
       "{\"bbox\":[13.4,52.5,13.5,52.6],\"center\":[1,2],\"address\":\"Unter den Linden 1 & <Berlin>\","
       "\"size\":[300],\"format\":\"obj\",\"include\":[\"terrain\"],\"separate_files\":true,"
       "\"terrain_texture\":\"sat\",\"translate_to_origin\":true,\"srs_epsg\":3857,\"target_size_x\":100,"
       "\"target_size_y\":1e+21,\"base_height\":-1,\"terrain_compression\":0.3,\"scale_z\":true}\n"},
      {"present zeros", zeros, "{\"srs_epsg\":0,\"base_height\":0,\"scale_z\":false}\n"},
  };
  for (const auto& c : cases) {
    auto got = c.cfg.MarshalJSON();
    ASSERT_TRUE(got) << c.name;
    EXPECT_EQ(*got, c.want) << c.name;
  }
}

// The first refused number ends the writing, and its message names the value as NaN or -Inf;
// Base_height is cleared first, so the second message comes from the Size array.
TEST(ExportConfigTest, NonFiniteNumbersCannotBeWritten) {
  ExportConfig cfg;
  cfg.Base_height = std::nan("");
  EXPECT_EQ(cfg.MarshalJSON().error().message(), "json: unsupported value: NaN");
  cfg.Base_height.reset();
  cfg.Size = {1, -std::numeric_limits<double>::infinity()};
  EXPECT_EQ(cfg.MarshalJSON().error().message(), "json: unsupported value: -Inf");
}

// Once both are bad, the box's message comes first even though the centre was set earlier, because
// Problems checks the box first.
TEST(ExportConfigTest, ValidityLooksAtBoxThenCentreOnly) {
  ExportConfig cfg;
  EXPECT_TRUE(cfg.IsValid());
  EXPECT_TRUE(cfg.Problems().empty());
  cfg.Address = "anything";
  EXPECT_TRUE(cfg.IsValid());
  cfg.Center = Cord{{0, 95}};
  ASSERT_FALSE(cfg.IsValid());
  EXPECT_EQ(cfg.IsValid().error().message(), "latitude must be between -90 and 90");
  cfg.Bbox = BBox{{2, 0, 1, 0}};
  ASSERT_FALSE(cfg.IsValid());
  EXPECT_EQ(cfg.IsValid().error().message(), "lonMin must be less than lonMax");
  auto errs = cfg.Problems();
  ASSERT_EQ(errs.size(), 2u);
  EXPECT_EQ(errs[0].message(), "lonMin must be less than lonMax");
  EXPECT_EQ(errs[1].message(), "latitude must be between -90 and 90");
}

}  // namespace
}  // namespace quarrix
