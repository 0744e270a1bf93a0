/*
 * Table test of CleanPath: each input maps to its expected cleaned form, including ".." past the
 * start of rooted and relative paths.
 */
#include "base/path.h"

#include <gtest/gtest.h>

namespace quarrix::base {
namespace {

TEST(PathTest, CleanPath) {
  const std::pair<const char*, const char*> cases[] = {
      {"", "."},          {"a/b/", "a/b"},    {"a//b", "a/b"},          {"a/b", "a/b"},
      {"./a/./b", "a/b"}, {"a/../b", "b"},    {"a/../..", ".."},        {"a/b/../../..", ".."},
      {"/..", "/"},       {"/../a/", "/a"},   {"/", "/"},               {"../../a", "../../a"},
  };
  // The input is streamed into the message so a failing row names itself.
  for (auto [in, want] : cases) EXPECT_EQ(CleanPath(in), want) << in;
}

}  // namespace
}  // namespace quarrix::base
