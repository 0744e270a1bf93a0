/*
 * Tests Cord and BBox validation, string formatting and building from slices, comparing error
 * messages as text.
 */
#include <cmath>

#include <gtest/gtest.h>

#include "quarrix/bbox.h"
#include "quarrix/cord.h"

namespace quarrix {
namespace {

// An empty string stands for success, so a valid case expects "".
std::string Err(const Status& st) { return st ? "" : st.error().message(); }
template <class T>
std::string Err(const Result<T>& r) { return r ? "" : r.error().message(); }

TEST(CordTest, Validity) {
  struct Case { double lon, lat; const char* want; };
  const double nan = std::nan("");
  // Range bounds are inclusive; when both coordinates are out of range the longitude message comes
  // first, and NaN passes.
  const Case cases[] = {
      {180, 90, ""}, {-180, -90, ""}, {0, 0, ""},
      {180.5, 0, "longitude must be between -180 and 180"},
      {0, -90.5, "latitude must be between -90 and 90"},
      {200, 100, "longitude must be between -180 and 180"},
      {nan, nan, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(Err(Cord{{c.lon, c.lat}}.IsValid()), c.want) << c.lon << "," << c.lat;
}

TEST(BBoxTest, CornersBeforeOrder) {
  struct Case { std::array<double, 4> v; const char* want; };
  // The fourth case is out of order and has a latitude of 95; the latitude error wins, showing
  // corners are checked before order. NaN as lonMin against -5 passes the order check.
  const Case cases[] = {
      {{13.4, 52.5, 13.4, 52.6}, ""},
      {{13.5, 52.5, 13.4, 52.6}, "lonMin must be less than lonMax"},
      {{13.4, 52.6, 13.5, 52.5}, "latMin must be less than latMax"},
      {{13.5, 95, 13.4, 52.6}, "latitude must be between -90 and 90"},
      {{13.4, 52.5, 200, 52.6}, "longitude must be between -180 and 180"},
      {{std::nan(""), 0, -5, 0}, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(Err(BBox{c.v}.IsValid()), c.want);
}

TEST(GeoTest, FromSlices) {
  std::vector<double> three{1, 2, 3}, two{13.4, 52.52}, four{1, 2, 3, 4}, five{1, 2, 3, 4, 5}, none;
  // Two values are too few for a box, as are three and none.
  for (auto* s : {&three, &five, &none, &two}) {
    EXPECT_EQ(Err(BBoxFromSlice(*s)), "bbox must have 4 values");
  }
  auto box = BBoxFromSlice(four);
  ASSERT_TRUE(box);
  EXPECT_EQ(box->String(), "1.000000,2.000000,3.000000,4.000000");
  // Min is the first two values and Max the last two.
  EXPECT_EQ(box->Min().String(), "1.000000,2.000000");
  EXPECT_EQ(box->Max().String(), "3.000000,4.000000");

  std::vector<double> one{1};
  for (auto* s : {&one, &three}) EXPECT_EQ(Err(NewCordFromSlice(*s)), "Cord must have 2 values");
  auto c = NewCordFromSlice(two);
  ASSERT_TRUE(c);
  EXPECT_EQ(c->String(), "13.400000,52.520000");
  // Swap exchanges the two coordinates.
  EXPECT_EQ(c->Swap().String(), "52.520000,13.400000");
  EXPECT_EQ(c->Lon(), 13.4);
  EXPECT_EQ(c->Lat(), 52.52);
  EXPECT_EQ((Cord{{-0.5, -1}}).String(), "-0.500000,-1.000000");
}

}  // namespace
}  // namespace quarrix
