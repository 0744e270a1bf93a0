// The quarrix-sandbox executable as scripts use it: one line on standard
// output, then serving until a signal.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <regex>

#include "sandbox/flags.h"
#include "sandbox/raw_client.h"

// Declared so that posix_spawn can pass the test's own environment to the child.
extern char** environ;

namespace sandbox {
namespace {

// Both the separate form and the joined form of a flag are accepted. --done-after takes seconds,
// so 2.5 becomes 2500 ms. With only a token given, the defaults are port 0, no delay and the IPv4
// loopback host.
TEST(Flags, ParsesTheCommandLine) {
  auto f = ParseFlags({"--token", "t", "--port=8123", "--done-after", "2.5", "--host", "::1"});
  ASSERT_TRUE(f.has_value()) << f.error().message();
  EXPECT_EQ(f->service.token, "t");
  EXPECT_EQ(f->service.port, 8123);
  EXPECT_EQ(f->service.done_after, std::chrono::milliseconds(2500));
  EXPECT_EQ(f->service.host, "::1");
  auto defaults = ParseFlags({"--token=t"});
  ASSERT_TRUE(defaults.has_value());
  EXPECT_EQ(defaults->service.port, 0);
  EXPECT_EQ(defaults->service.done_after, std::chrono::milliseconds(0));
  EXPECT_EQ(defaults->service.host, "127.0.0.1");
  EXPECT_TRUE(ParseFlags({"--help"})->help);
  auto tls = ParseFlags({"--token=t", "--tls-cert", "c.pem", "--tls-key=k.pem"});
  ASSERT_TRUE(tls.has_value()) << tls.error().message();
  EXPECT_EQ(tls->service.tls_cert, "c.pem");
  EXPECT_EQ(tls->service.tls_key, "k.pem");
}

// Each case holds the exact error text. The same text is streamed into the ASSERT, so a failing
// case names itself.
TEST(Flags, RefusesBadCommandLines) {
  struct Case {
    std::vector<std::string> args;
    const char* message;
  } cases[] = {
      {{}, "--token is required"},
      {{"--port", "1"}, "--token is required"},
      {{"--token"}, "--token needs a value"},
      {{"--token="}, "--token must not be empty"},
      {{"--token", "t", "--port", "65536"}, "invalid value \"65536\" for --port"},
      {{"--token", "t", "--port", "8x"}, "invalid value \"8x\" for --port"},
      {{"--token", "t", "--done-after", "-1"}, "invalid value \"-1\" for --done-after"},
      {{"--token", "t", "--done-after", "nan"}, "invalid value \"nan\" for --done-after"},
      {{"--token", "t", "--verbose", "1"}, "unknown flag --verbose"},
      {{"--token", "t", "extra"}, "unexpected argument \"extra\""},
      {{"-t", "x"}, "unexpected argument \"-t\""},
      {{"--token", "t", "--tls-cert", "c.pem"}, "--tls-cert and --tls-key go together"},
  };
  for (const Case& c : cases) {
    auto f = ParseFlags(c.args);
    ASSERT_FALSE(f.has_value()) << c.message;
    EXPECT_EQ(f.error().message(), c.message);
  }
}

// The executable, run with `args`, its output read through pipes.
class Process {
 public:
  // The argv pointers point into `args`, which lives until the constructor returns, and so past
  // posix_spawn. After spawning, the parent closes its own write ends; otherwise the pipes would
  // never reach end of file and every read would wait out the poll bound.
  explicit Process(std::vector<std::string> args) {
    args.insert(args.begin(), QX_SANDBOX_BIN);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    EXPECT_EQ(::pipe(out_), 0);
    EXPECT_EQ(::pipe(err_), 0);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, out_[1], 1);
    posix_spawn_file_actions_adddup2(&fa, err_[1], 2);
    EXPECT_EQ(posix_spawn(&pid_, argv[0], &fa, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&fa);
    ::close(out_[1]);
    ::close(err_[1]);
  }
  // A child that has not been reaped is killed and waited for, so a failed assertion leaves
  // neither a running server nor a zombie.
  ~Process() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      Wait();
    }
    ::close(out_[0]);
    ::close(err_[0]);
  }
  // One line of standard output, without its line end.
  std::string ReadLine() {
    // Reads one byte at a time so that nothing after the line end is taken; the rest stays in the
    // pipe for Stdout().
    std::string line;
    char ch;
    while (Ready(out_[0]) && ::read(out_[0], &ch, 1) == 1 && ch != '\n') line += ch;
    return line;
  }
  // Reads until end of file, which comes once every copy of the write end is closed. It also stops
  // after 20 s with no data.
  std::string ReadAll(int fd) {
    std::string s;
    char buf[4096];
    ssize_t n;
    while (Ready(fd) && (n = ::read(fd, buf, sizeof buf)) > 0) s.append(buf, n);
    return s;
  }
  std::string Stdout() { return ReadAll(out_[0]); }
  std::string Stderr() { return ReadAll(err_[0]); }
  void Signal(int sig) { ::kill(pid_, sig); }
  // The exit status, or -1 when the process did not exit normally.
  int Wait() {
    // Blocks with no time limit. pid_ is cleared so that the destructor does not signal a process
    // that is already reaped.
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  // A bound on every wait, so that a broken program fails the test rather
  // than hanging it.
  static bool Ready(int fd) {
    // The bound is 20000 ms. A hung-up pipe also counts as ready, so the read that follows returns
    // 0 and ends the caller's loop.
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, 20000) > 0;
  }
  pid_t pid_ = -1;
  int out_[2] = {-1, -1};
  int err_[2] = {-1, -1};
};

// Port 0 is the default, so the port is read from the printed URL. An unknown export id with the
// right token must give 404. After the signal the process must exit with 0 and write nothing
// beyond that first line.
TEST(Executable, PrintsItsBaseUrlServesAndStopsOnSignals) {
  for (int sig : {SIGTERM, SIGINT}) {
    Process p({"--token", "demo-token", "--done-after", "0"});
    std::string line = p.ReadLine();
    std::smatch m;
    ASSERT_TRUE(std::regex_match(line, m, std::regex(R"(http://127\.0\.0\.1:(\d+)/api/)"))) << line;
    int port = std::stoi(m[1]);
    auto r = testing::RoundTrip(port, "GET", "/api/export/x", {{"Authorization", "Bearer demo-token"}});
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->status, 404);
    p.Signal(sig);
    EXPECT_EQ(p.Wait(), 0);
    EXPECT_EQ(p.Stdout(), "");
    EXPECT_EQ(p.Stderr(), "");
  }
}

// Without --token, the executable exits before serving. It returns status 2, writes nothing to
// standard output, and writes the error followed by the usage text to standard error.
TEST(Executable, UsageErrorsExitWithStatusTwo) {
  Process p({"--port", "80"});
  EXPECT_EQ(p.Wait(), 2);
  EXPECT_EQ(p.Stdout(), "");
  std::string err = p.Stderr();
  EXPECT_TRUE(err.starts_with("quarrix-sandbox: --token is required\nusage: ")) << err;
}

}  // namespace
}  // namespace sandbox
