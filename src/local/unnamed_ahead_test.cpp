#include "local/unnamed_ahead.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "tests/support/files.h"

namespace quarrix::local {
namespace {

using quarrix::testing::FilesBelow;
using quarrix::testing::OpenDescriptorCount;
using quarrix::testing::ScratchDir;

// Asks for files in `folder` until one opened ahead is given (the first
// asks get none: they are opened by the caller), for at most a few seconds.
int TakeReady(UnnamedAhead& ahead, const std::shared_ptr<Folder>& folder) {
  for (int i = 0; i < 5000; ++i) {
    int fd = ahead.Take(folder);
    if (fd >= 0) return fd;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return -1;
}

// Files opened ahead are unnamed, open for writing and closed with the
// process's programs, and may be named in their folder; when another
// folder asks, or the opener ends, those not taken are closed and leave
// nothing behind.
TEST(UnnamedAheadTest, GivesUnnamedFilesOfTheFolderAskedLastAndLeavesNothing) {
  ScratchDir a("qx-ahead"), b("qx-ahead");
  auto gaps = std::make_shared<KernelGaps>();
  auto folder_a = Folder::Open(a.path(), gaps);
  auto folder_b = Folder::Open(b.path(), gaps);
  ASSERT_TRUE(folder_a && folder_b);
  const long before = OpenDescriptorCount();
  {
    UnnamedAhead ahead(1024);
    for (int i = 1; i < UnnamedAhead::kAfterAsks; ++i) EXPECT_EQ(ahead.Take(*folder_a), -1) << i;
    int fd = TakeReady(ahead, *folder_a);
    ASSERT_GE(fd, 0);
    struct stat st;
    ASSERT_EQ(fstat(fd, &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_nlink, 0u);
    EXPECT_EQ(fcntl(fd, F_GETFL) & O_ACCMODE, O_RDWR);
    EXPECT_TRUE(fcntl(fd, F_GETFD) & FD_CLOEXEC);
    ASSERT_EQ(write(fd, "x", 1), 1);
    char proc[64];
    std::snprintf(proc, sizeof proc, "/proc/self/fd/%d", fd);
    ASSERT_EQ(linkat(AT_FDCWD, proc, (*folder_a)->fd(), "named", AT_SYMLINK_FOLLOW), 0);
    close(fd);

    // Another folder: nothing is ready there at first.
    EXPECT_EQ(ahead.Take(*folder_b), -1);
    fd = TakeReady(ahead, *folder_b);
    ASSERT_GE(fd, 0);
    close(fd);
  }
  EXPECT_EQ(OpenDescriptorCount(), before);
  EXPECT_EQ(FilesBelow(a.path()), std::vector<std::string>{"named"});
  EXPECT_EQ(FilesBelow(b.path()), std::vector<std::string>{});
}

TEST(UnnamedAheadTest, NothingIsOpenedAheadUnderALowDescriptorLimit) {
  ScratchDir a("qx-ahead");
  auto folder = Folder::Open(a.path(), std::make_shared<KernelGaps>());
  ASSERT_TRUE(folder);
  const long before = OpenDescriptorCount();
  UnnamedAhead ahead(63);
  for (int i = 0; i < 4 * UnnamedAhead::kAfterAsks; ++i) EXPECT_EQ(ahead.Take(*folder), -1);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(OpenDescriptorCount(), before);
}

}  // namespace
}  // namespace quarrix::local
