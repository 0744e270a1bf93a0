/*
 * Tests the encoder's byte layout, and checks that the checker accepts closed boxes and rejects
 * broken files. Broken inputs come from editing a mesh before encoding it, or from overwriting
 * bytes of an encoded box at fixed record offsets. Each failure is matched by a fragment of its
 * error message.
 */
#include "sandbox/stl.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "sandbox/model.h"

namespace sandbox {
namespace {

// The tests rely on this box encoding to 12 triangles, the first of them on the bottom face.
Mesh Cube() { return BoxSolid({0, 0, 0}, {1, 2, 3}); }

TEST(Stl, EncodesHeaderCountAndRecords) {
  std::string bytes = EncodeStl(Cube(), "hello");
  // That is 84 + 600 = 684 bytes.
  ASSERT_EQ(bytes.size(), 84u + 50 * 12);
  EXPECT_EQ(bytes.substr(0, 5), "hello");
  EXPECT_EQ(bytes.substr(5, 75), std::string(75, '\0'));
  uint32_t n;
  std::memcpy(&n, bytes.data() + 80, 4);
  EXPECT_EQ(n, 12u);
  // The first triangle is on the bottom face: its normal is -z.
  float normal[3];
  std::memcpy(normal, bytes.data() + 84, 12);
  EXPECT_EQ(normal[0], 0.0f);
  EXPECT_EQ(normal[1], 0.0f);
  EXPECT_EQ(normal[2], -1.0f);
  EXPECT_EQ(bytes.substr(84 + 48, 2), std::string(2, '\0'));
  // A 100-byte header is cut to 80, so an empty mesh leaves just the header and the count.
  EXPECT_EQ(EncodeStl({}, std::string(100, 'x')).size(), 84u);
}

TEST(Stl, CheckAcceptsClosedSolids) {
  Mesh two = Cube();
  AppendMesh(two, BoxSolid({5, 5, 5}, {6, 6, 6}));
  auto n = CheckStl(EncodeStl(two, ""));
  ASSERT_TRUE(n.has_value()) << n.error().message();
  EXPECT_EQ(*n, 24);
  // An empty mesh is a valid file with count 0.
  EXPECT_EQ(CheckStl(EncodeStl({}, "")).value_or(-1), 0);
}

TEST(Stl, CheckFindsBrokenFiles) {
  struct Case {
    const char* name;
    std::string bytes;
    const char* error;
  };
  Mesh open = Cube();
  // Dropping the last triangle leaves its three edges with no reverse edges.
  open.pop_back();
  Mesh flipped = Cube();
  // Swapping b and c reverses triangle 3; its recomputed normal follows, so only the edge check
  // catches it.
  std::swap(flipped[3].b, flipped[3].c);
  std::string bad_normal = EncodeStl(Cube(), "");
  float nan = std::numeric_limits<float>::quiet_NaN();
  // Offset 84 is the x of the first record's normal.
  std::memcpy(bad_normal.data() + 84, &nan, 4);
  std::string long_normal = EncodeStl(Cube(), "");
  float two = -2.0f;
  // Offset 84 + 8 is the normal's z; -2 gives a squared length of 4.
  std::memcpy(long_normal.data() + 84 + 8, &two, 4);
  std::string wrong_way = EncodeStl(Cube(), "");
  float up = 1.0f;
  // Replacing -1 with +1 keeps unit length but opposes the vertex order.
  std::memcpy(wrong_way.data() + 84 + 8, &up, 4);
  Case cases[] = {
      {"short", "solid", "shorter than an STL header"},
      {"size", EncodeStl(Cube(), "") + "x", "does not fit 12 triangles"},
      {"open", EncodeStl(open, ""), "not closed"},
      {"flipped", EncodeStl(flipped, ""), "edge used twice"},
      {"nan normal", bad_normal, "normal is not a finite unit vector"},
      {"long normal", long_normal, "normal is not a finite unit vector"},
      {"inward normal", wrong_way, "normal disagrees with the vertex order"},
  };
  for (const Case& c : cases) {
    auto r = CheckStl(c.bytes);
    ASSERT_FALSE(r.has_value()) << c.name;
    EXPECT_NE(r.error().message().find(c.error), std::string::npos)
        << c.name << ": " << r.error().message();
  }
}

}  // namespace
}  // namespace sandbox
