#include "zip/names.h"

#include <gtest/gtest.h>

namespace quarrix::zip {
namespace {

// Every name that survives normalisation is a valid lookup name or empty,
// so nothing in an archive can be found under a path that leaves the
// caller's directory.
TEST(NamesTest, NormalizeName) {
  const std::pair<const char*, const char*> cases[] = {
      {"dir/file.stl", "dir/file.stl"},
      {"dir\\sub\\file", "dir/sub/file"},
      {"/etc/passwd", "etc/passwd"},
      {"../../evil", "evil"},
      {"a/../../b", "b"},
      {"..\\..\\win", "win"},
      {"./x//y/", "x/y"},
      {"dir/", "dir"},
      {"", ""},
      {".", ""},
      {"..", ""},
      {"/", ""},
      {"../", ""},
      {"a/..", ""},
  };
  for (auto [in, want] : cases) {
    std::string got = NormalizeName(in);
    EXPECT_EQ(got, want) << in;
    if (!got.empty()) {
      EXPECT_TRUE(ValidLookupName(got)) << in;
    }
  }
}

TEST(NamesTest, ValidLookupName) {
  const char* valid[] = {".", "a", "a/b", "a.b/.c", "a\\b", "é/ü", "..a"};
  const char* invalid[] = {"",    "/a",   "a/",  "a//b", "./a", "a/.",
                           "../a", "a/..", "..",  "/",    "\xff", "a/\xc3"};
  for (const char* n : valid) EXPECT_TRUE(ValidLookupName(n)) << n;
  for (const char* n : invalid) EXPECT_FALSE(ValidLookupName(n)) << n;
  // A NUL would end the name early once it names a file.
  using namespace std::string_view_literals;
  for (std::string_view n : {"y.stl\0junk"sv, "\0"sv, "a/\0/b"sv}) EXPECT_FALSE(ValidLookupName(n));
}

}  // namespace
}  // namespace quarrix::zip
