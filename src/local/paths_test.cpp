/*
 * Checks that JoinPath skips empty elements, collapses doubled slashes, resolves "." and "..", and
 * keeps a leading "/".
 */
#include "local/paths.h"

#include <gtest/gtest.h>

namespace quarrix::local {
namespace {

TEST(PathTest, Join) {
  EXPECT_EQ(JoinPath({"a//b/", "", "c/../d"}), "a/b/d");
  EXPECT_EQ(JoinPath({".", "job", "buildings/b1.stl"}), "job/buildings/b1.stl");
  EXPECT_EQ(JoinPath({"/tmp/out/", "job", "x"}), "/tmp/out/job/x");
  EXPECT_EQ(JoinPath({"", "job", "x"}), "job/x");
}

}  // namespace
}  // namespace quarrix::local
