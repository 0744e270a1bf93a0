// Lookup by name over an archive whose stored names are hostile, duplicated
// or only implied by other names.
#include <gtest/gtest.h>

#include "zip/archive.h"
#include "zip/test_util.h"
#include "zip/writer.h"

namespace quarrix::zip {
namespace {

class LookupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The stored names test normalisation: "../" and "/" are stripped and backslashes become
    // slashes, "x/./y/../z" cleans to "x/z", and "" and ".." both normalise to empty, so the index
    // leaves them out; "dup" is stored twice, and "both" is a file that "both/child" also uses as
    // a directory.
    std::vector<FileSpec> files = {
        {"../evil.txt", "evil"},   {"/abs.txt", "abs", 0},
        {"win\\dir\\f.txt", "win"}, {"dup", "1"},
        {"dup", "2"},              {"dir/", ""},
        {"dir/f", "f"},            {"both", "file"},
        {"both/child", "c"},       {"x/./y/../z", "z"},
        {"", "unnamed"},           {"..", "dots"},
    };
    // layout_ records where the writer placed each entry, in the order given, so that the offsets
    // the archive reports can be checked against it.
    auto [src, archive] = testing::OpenBytes(WriteArchive(files, {}, &layout_));
    ASSERT_TRUE(archive) << archive.error().message();
    archive_ = *archive;
  }
  ArchiveLayout layout_;
  std::shared_ptr<Archive> archive_;
};

TEST_F(LookupTest, OpensFilesAndDirectoriesAndRefusesTheRest) {
  struct Case {
    const char* name;
    const char* content;  // file content, or the expected error message
    const Error* cause;   // nullptr for a file that reads back
  };
  // "win" has no entry of its own, yet it is a directory because "win/dir/f.txt" sits under it;
  // "evil" has neither an entry nor children, so it is missing; lookups take names as given, so
  // "win\\dir\\f.txt" finds nothing once the stored backslashes have become slashes.
  const Case cases[] = {
      {"evil.txt", "evil", nullptr},
      {"abs.txt", "abs", nullptr},
      {"win/dir/f.txt", "win", nullptr},
      {"dir/f", "f", nullptr},
      {"both/child", "c", nullptr},
      {"x/z", "z", nullptr},
      {"win", "read win: is a directory", &ErrIsDir},
      {"dir", "read dir: is a directory", &ErrIsDir},
      {".", "read .: is a directory", &ErrIsDir},
      {"dup", "open dup: duplicate entries in zip file", &ErrDuplicate},
      {"both", "open both: duplicate entries in zip file", &ErrDuplicate},
      {"../evil.txt", "open ../evil.txt: invalid argument", &ErrInvalid},
      {"/abs.txt", "open /abs.txt: invalid argument", &ErrInvalid},
      {"dir/", "open dir/: invalid argument", &ErrInvalid},
      {"./dir/f", "open ./dir/f: invalid argument", &ErrInvalid},
      {"", "open : invalid argument", &ErrInvalid},
      {"missing", "open missing: file does not exist", &ErrNotExist},
      {"evil", "open evil: file does not exist", &ErrNotExist},
      {"win\\dir\\f.txt", "open win\\dir\\f.txt: file does not exist", &ErrNotExist},
  };
  // A refused name must give both the exact message, which repeats the name as asked, and the
  // cause by identity through Is.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = testing::ReadEntry(*archive_, c.name);
    if (c.cause == nullptr) {
      ASSERT_TRUE(got) << got.error().message();
      EXPECT_EQ(*got, c.content);
      continue;
    }
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().message(), c.content);
    EXPECT_TRUE(got.error().Is(*c.cause));
    // Only what can be opened as a file has a header offset.
    EXPECT_EQ(archive_->LocalHeaderOffset(c.name), std::nullopt);
  }
}

// Entry 0 was stored as "../evil.txt" and entry 9 as "x/./y/../z", so the normalised names must
// lead back to those original local headers.
TEST_F(LookupTest, ReportsHeaderOffsetsAndNames) {
  EXPECT_EQ(archive_->LocalHeaderOffset("evil.txt"), layout_.entries[0].local_header);
  EXPECT_EQ(archive_->LocalHeaderOffset("x/z"), layout_.entries[9].local_header);
  // The expected list keeps archive order and a single "dup", leaves out the "dir/" entry and the
  // two names that normalise to empty, and still keeps "both".
  std::vector<std::string> want = {"evil.txt", "abs.txt", "win/dir/f.txt", "dup",
                                   "dir/f",    "both",    "both/child",    "x/z"};
  EXPECT_EQ(archive_->Names(), want);
}

}  // namespace
}  // namespace quarrix::zip
