// The progress line on a terminal of a given width.
#include "qrx/progress.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "tests/support/fake_clock.h"

namespace qrx {
namespace {

TEST(FitToColumnsTest, ShortensTheNameInItsMiddleThenCutsTheEnd) {
  struct Case {
    std::string before, name, after;
    int columns;
    std::string shown;
  };
  const Case cases[] = {
      {"export job ", "job-0001", ": pending, 0 s", 39, "export job job-0001: pending, 0 s"},
      {"", "a_long_folder/with_a_long_file_name.stl", ": 1.0 kB of 2.0 kB", 39,
       "a_long_fo..._name.stl: 1.0 kB of 2.0 kB"},
      {"", "download host answered 503", ", retrying in 1 s (attempt 2 of 5)", 39,
       "d...3, retrying in 1 s (attempt 2 of 5)"},
      // Wide characters take two columns, and are never split.
      {"", "模型模型模型模型模型.stl", ": 1.0 kB", 20, "模型....stl: 1.0 kB"},
      // Escapes count as what the terminal shows.
      {"", "a\x1b[2Jb.stl", ": 1.0 kB", 39, "a\\x1b[2Jb.stl: 1.0 kB"},
      {"", "a\x1b[2Jbcdefgh.stl", ": 1.0 kB", 22, "a\\x1b...gh.stl: 1.0 kB"},
      // No room for a shortened name: the line is cut at its end.
      {"", "building.stl", ": 1.0 kB of 2.0 kB, 3.0 kB/s", 10, "building.s"},
      {"", "building.stl", ": 1.0 kB", 0, ""},
      // No width known: no limit.
      {"", std::string(300, 'x'), ": 1.0 kB", -1, std::string(300, 'x') + ": 1.0 kB"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FitToColumns(c.before, c.name, c.after, c.columns), c.shown) << c.name << " in " << c.columns;
  }
}

// What the terminal received so far.
std::string DrainTerminal(int master) {
  std::string got;
  pollfd p{master, POLLIN, 0};
  while (poll(&p, 1, 200) > 0) {
    char buf[4096];
    ssize_t n = read(master, buf, sizeof buf);
    if (n <= 0) break;
    got.append(buf, static_cast<size_t>(n));
  }
  return got;
}

TEST(ProgressLineTest, FitsItsTerminalAndFollowsAResize) {
  int master = -1, slave = -1;
  winsize ws{.ws_row = 24, .ws_col = 40};
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, &ws), 0);
  std::FILE* err = fdopen(slave, "w");
  ASSERT_NE(err, nullptr);
  // Each file new, so that no rate is shown yet.
  {
    ProgressLine line(true, err, std::make_shared<quarrix::testing::FakeClock>());
    line.Downloading("a_long_folder/with_a_long_file_name.stl", 1000, 2000);
    EXPECT_EQ(DrainTerminal(master), "\r\033[Ka_long_fo..._name.stl: 1.0 kB of 2.0 kB");
    // Read again only once the terminal says it was resized.
    ws.ws_col = 60;
    ASSERT_EQ(ioctl(master, TIOCSWINSZ, &ws), 0);
    line.Downloading("a_long_folder/with_b_long_file_name.stl", 1500, 1500);
    EXPECT_EQ(DrainTerminal(master), "\r\033[Ka_long_fo..._name.stl: 1.5 kB of 1.5 kB");
    raise(SIGWINCH);
    line.Downloading("a_long_folder/with_c_long_file_name.stl", 2000, 2000);
    EXPECT_EQ(DrainTerminal(master), "\r\033[Ka_long_folder/with_c_long_file_name.stl: 2.0 kB of 2.0 kB");
  }
  std::fclose(err);
  close(master);
}

TEST(ProgressLineTest, ElsewhereWritesTheWholeLine) {
  int fds[2];
  ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
  std::FILE* err = fdopen(fds[1], "w");
  ASSERT_NE(err, nullptr);
  const std::string name(200, 'n');
  {
    ProgressLine line(true, err, std::make_shared<quarrix::testing::FakeClock>());
    line.Downloading(name, 2000, 2000);
  }
  std::fclose(err);
  EXPECT_EQ(DrainTerminal(fds[0]), "\r\033[K" + name + ": 2.0 kB of 2.0 kB\r\033[K");
  close(fds[0]);
}

}  // namespace
}  // namespace qrx
