#include "local/posix_file_system.h"

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "local/errors.h"
#include "local/hidden_registry.h"
#include "tests/support/files.h"

namespace quarrix::local {
namespace {

using quarrix::testing::FilesBelow;
using quarrix::testing::ReadFileText;
using quarrix::testing::ScratchDir;

// The real file system both ways: without a name (O_TMPFILE) and under a
// hidden name where the file system cannot do that.
class PosixFileTest : public ::testing::TestWithParam<bool> {
 protected:
  std::unique_ptr<FileSystem> fs_ = NewPosixFileSystem({.unnamed = GetParam()});
  ScratchDir dir_{"qx-local"};
};

INSTANTIATE_TEST_SUITE_P(Ways, PosixFileTest, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "Unnamed" : "Hidden"; });

TEST_P(PosixFileTest, AppearsOnlyOnceLinkedAndNeverReplaces) {
  std::string target = dir_.path() + "/f.stl";
  auto f = fs_->Create(target);
  ASSERT_TRUE(f);
  ASSERT_TRUE((*f)->Append("data"));
  ASSERT_TRUE((*f)->SyncData());
  EXPECT_FALSE(fs_->Exists(target));
  auto being_written = FilesBelow(dir_.path());
  if (GetParam()) {
    EXPECT_EQ(being_written, std::vector<std::string>{});
  } else {  // a hidden name of the default form: ".quarrix-" + 8 hex digits + ".tmp"
    ASSERT_EQ(being_written.size(), 1u);
    EXPECT_TRUE(being_written[0].starts_with(".quarrix-") && being_written[0].ends_with(".tmp") &&
                being_written[0].size() == 21)
        << being_written[0];
  }
  ASSERT_TRUE((*f)->Link());
  f->reset();
  EXPECT_EQ(FilesBelow(dir_.path()), std::vector<std::string>{"f.stl"});

  // Something is at the target by the time the file is named.
  auto g = fs_->Create(target);
  ASSERT_TRUE((*g)->Append("other"));
  auto st = (*g)->Link();
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "file " + target + " already exists");
  EXPECT_TRUE(st.error().Is(ErrAlreadyExists));
  g->reset();
  EXPECT_EQ(ReadFileText(target), "data");
  EXPECT_EQ(FilesBelow(dir_.path()), std::vector<std::string>{"f.stl"});
}

TEST_P(PosixFileTest, AbandonedFilesLeaveNothing) {
  {
    auto f = fs_->Create(dir_.path() + "/g.stl");
    ASSERT_TRUE(f);
    ASSERT_TRUE((*f)->Append("partial"));
  }
  EXPECT_EQ(FilesBelow(dir_.path()), std::vector<std::string>{});
}

// Every name the file system takes as a final name works, however long:
// the temporary identity never adds to it.
TEST_P(PosixFileTest, NamesOfTheLongestLegalLength) {
  std::string longest(255, 'n');
  std::string target = dir_.path() + "/" + longest;
  auto f = fs_->Create(target);
  ASSERT_TRUE(f) << f.error().message();
  ASSERT_TRUE((*f)->Append("long"));
  ASSERT_TRUE((*f)->Link());
  f->reset();
  EXPECT_EQ(ReadFileText(target), "long");
  EXPECT_EQ(FilesBelow(dir_.path()), std::vector<std::string>{longest});

  // One byte more is the file system's refusal, named after the target.
  std::string too_long = dir_.path() + "/" + longest + "x";
  auto g = fs_->Create(too_long);
  ASSERT_TRUE(g);
  ASSERT_TRUE((*g)->Append("x"));
  auto st = (*g)->Link();
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "link " + too_long + ": file name too long");
}

// The hidden files a second interrupt would leave are removed by the signal
// handler's sweep, also while other threads create theirs.
TEST(HiddenFileTest, TheSweepRemovesEveryFileBeingWritten) {
  ScratchDir dir("qx-local");
  auto fs = NewPosixFileSystem({.unnamed = false});
  std::vector<std::unique_ptr<NewFile>> files;
  std::mutex mu;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 50; ++i) {
        auto f = fs->Create(dir.path() + "/t" + std::to_string(t) + "-" + std::to_string(i));
        ASSERT_TRUE(f);
        std::lock_guard lock(mu);
        files.push_back(std::move(*f));
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(FilesBelow(dir.path()).size(), 200u);
  RemoveHiddenFiles();
  EXPECT_EQ(FilesBelow(dir.path()), std::vector<std::string>{});
  files.clear();
}

// The hidden prefix is the caller's, and names a file beside its target
// only.
TEST(HiddenFileTest, ThePrefixIsTheCallers) {
  ScratchDir dir("qx-local");
  std::string target = dir.path() + "/f";
  {
    auto fs = NewPosixFileSystem({.unnamed = false, .hidden_prefix = ".mine-"});
    auto f = fs->Create(target);
    ASSERT_TRUE(f);
    auto names = FilesBelow(dir.path());
    ASSERT_EQ(names.size(), 1u);
    EXPECT_TRUE(names[0].starts_with(".mine-") && names[0].ends_with(".tmp") && names[0].size() == 18) << names[0];
  }
  auto fs = NewPosixFileSystem({.unnamed = false, .hidden_prefix = "../"});
  auto f = fs->Create(target);
  ASSERT_FALSE(f);
  EXPECT_EQ(f.error().message(), "open " + target + ": invalid argument");
  EXPECT_EQ(FilesBelow(dir.path()), std::vector<std::string>{});
}

TEST(MakeDirsTest, DirectoriesAndTheirErrors) {
  ScratchDir dir("qx-local");
  auto fs = NewPosixFileSystem();
  std::vector<std::string> made;
  ASSERT_TRUE(fs->MakeDirs(dir.path() + "/a/b/c", &made));
  EXPECT_EQ(made, (std::vector<std::string>{dir.path() + "/a", dir.path() + "/a/b", dir.path() + "/a/b/c"}));
  made.clear();
  ASSERT_TRUE(fs->MakeDirs(dir.path() + "/a/b/c", &made));
  EXPECT_TRUE(made.empty());
  { std::ofstream(dir.path() + "/file") << "x"; }
  auto st = fs->MakeDirs(dir.path() + "/file/sub", &made);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "mkdir " + dir.path() + "/file: not a directory");
  if (geteuid() != 0) {  // root writes anywhere
    chmod(dir.path().c_str(), 0500);
    auto f = fs->Create(dir.path() + "/x");
    ASSERT_FALSE(f);
    EXPECT_EQ(f.error().message(), "open " + dir.path() + "/x: permission denied");
    chmod(dir.path().c_str(), 0700);
  }
}

}  // namespace
}  // namespace quarrix::local
