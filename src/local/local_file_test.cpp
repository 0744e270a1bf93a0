/*
 * Tests path joining, that a pending file exists only at its temporary path until Commit, that
 * Commit never replaces a target taken meanwhile, that an abandoned file leaves nothing behind,
 * and the messages for directory and permission failures.
 */
#include "local/local_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include <gtest/gtest.h>

namespace quarrix::local {
namespace {

TEST(PathTest, Join) {
  EXPECT_EQ(JoinPath({"a//b/", "", "c/../d"}), "a/b/d");
  EXPECT_EQ(JoinPath({".", "job", "buildings/b1.stl"}), "job/buildings/b1.stl");
  EXPECT_EQ(JoinPath({"/tmp/out/", "job", "x"}), "/tmp/out/job/x");
  EXPECT_EQ(JoinPath({"", "job", "x"}), "job/x");
}

class PendingFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/qx-local-XXXXXX";
    // mkdtemp fills in the X's in place, so tmpl has to be a writable array; dir_ keeps a copy of
    // the result.
    dir_ = mkdtemp(tmpl);
  }
  // Removes the whole scratch folder, including any temporary files a failed test left.
  void TearDown() override { std::system(("rm -rf " + dir_).c_str()); }
  std::string dir_;
};

TEST_F(PendingFileTest, AppearsOnlyOnCommitAndNeverReplaces) {
  std::string target = dir_ + "/f.stl";
  auto f = PendingFile::Create(target);
  ASSERT_TRUE(f);
  std::string temp = (*f)->temp_path();
  ASSERT_TRUE((*f)->Write("data"));
  EXPECT_FALSE(Exists(target));
  EXPECT_TRUE(Exists(temp));
  ASSERT_TRUE((*f)->Commit());
  EXPECT_TRUE(Exists(target));
  EXPECT_FALSE(Exists(temp));

  // Something appears at the target while the file is written.
  auto g = PendingFile::Create(target);
  // g is written while f's committed file already sits at target, so g's Commit has to fail.
  ASSERT_TRUE((*g)->Write("other"));
  temp = (*g)->temp_path();
  auto st = (*g)->Commit();
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "file " + target + " already exists");
  EXPECT_FALSE(Exists(temp));
  std::ifstream in(target);
  std::string got;
  in >> got;
  // The first file's content survives, so the failed Commit replaced nothing.
  EXPECT_EQ(got, "data");
}

TEST_F(PendingFileTest, AbandonedFilesLeaveNothing) {
  std::string temp;
  {
    auto f = PendingFile::Create(dir_ + "/g.stl");
    ASSERT_TRUE(f);
    temp = (*f)->temp_path();
    ASSERT_TRUE((*f)->Write("partial"));
  }
  // f went out of scope without Commit, and its destruction has to remove the temporary file.
  EXPECT_FALSE(Exists(temp));
  EXPECT_FALSE(Exists(dir_ + "/g.stl"));
}

TEST_F(PendingFileTest, DirectoriesAndTheirErrors) {
  ASSERT_TRUE(MakeDirs(dir_ + "/a/b/c"));
  // Running it again on directories that already exist still succeeds.
  ASSERT_TRUE(MakeDirs(dir_ + "/a/b/c"));
  { std::ofstream(dir_ + "/file") << "x"; }
  auto st = MakeDirs(dir_ + "/file/sub");
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "mkdir " + dir_ + "/file: not a directory");
  if (geteuid() != 0) {  // root writes anywhere
    // Mode 0500 takes away write permission so the create fails; 0700 gives it back so TearDown
    // can remove the folder.
    chmod(dir_.c_str(), 0500);
    auto f = PendingFile::Create(dir_ + "/x");
    ASSERT_FALSE(f);
    EXPECT_EQ(f.error().message(), "open " + dir_ + "/x: permission denied");
    chmod(dir_.c_str(), 0700);
  }
}

}  // namespace
}  // namespace quarrix::local
