// The program as a person at a terminal meets it: a progress line on the
// terminal only, and Ctrl-C during the wait or the download.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>

#include <gtest/gtest.h>

#include "qrx/run_program.h"
#include "sandbox/service.h"
#include "tests/support/files.h"

namespace qrx {
namespace {

using testing::ProgramRun;
using testing::RunQrx;
using testing::RunSpec;

class InteractiveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sandbox::ServiceOptions opt;
    opt.token = "tok";
    service_ = std::make_unique<sandbox::Service>(opt);
    ASSERT_TRUE(service_->Start());
    char tmpl[] = "/tmp/qx-interactive-XXXXXX";
    dir_ = mkdtemp(tmpl);
  }
  void TearDown() override { std::system(("rm -rf " + dir_).c_str()); }

  // The next job's archive trickles out at `rate` bytes a second.
  void SlowArchive(int64_t rate) {
    sandbox::JobFaults f;
    f.serve.rate_bytes_per_sec = rate;
    service_->SetNextJobFaults(f);
  }
  RunSpec Export() const {
    RunSpec spec;
    spec.args = {"export", "--center", "13.4,52.52", "--size", "100,100"};
    spec.env = {"QUARRIX_API_TOKEN=tok", "QUARRIX_BASE_URL=" + service_->api_url(), "TERM=xterm"};
    spec.cwd = dir_;
    return spec;
  }
  // Every file below the output directory, temporary ones included.
  std::vector<std::string> Files() const { return quarrix::testing::FilesBelow(dir_); }

  std::unique_ptr<sandbox::Service> service_;
  std::string dir_;
};

TEST_F(InteractiveTest, ProgressShowsOnATerminalAndNowhereElse) {
  SlowArchive(150000);
  RunSpec spec = Export();
  spec.stderr_tty = true;
  ProgramRun tty = RunQrx(spec);
  ASSERT_EQ(tty.status, 0) << tty.err;
  std::string id = service_->JobIds().back();
  EXPECT_NE(tty.err.find("export job " + id + ": pending, 0 s"), std::string::npos) << tty.err;
  EXPECT_NE(tty.err.find(id + ".stl: "), std::string::npos) << tty.err;
  EXPECT_EQ(tty.err.substr(tty.err.size() - 4), "\r\033[K");  // cleared at the end

  std::system(("rm -rf " + dir_ + "/*").c_str());
  SlowArchive(150000);
  spec.stderr_tty = false;
  ProgramRun piped = RunQrx(spec);
  ASSERT_EQ(piped.status, 0) << piped.err;
  EXPECT_EQ(piped.err, "");
  std::string id2 = service_->JobIds().back();
  // Standard output is the same, job for job, on a terminal or not.
  std::string tty_out = tty.out;
  for (size_t at; (at = tty_out.find(id)) != std::string::npos;) tty_out.replace(at, id.size(), id2);
  EXPECT_EQ(tty_out, piped.out);

  spec.stderr_tty = true;
  spec.env.back() = "TERM=dumb";
  std::system(("rm -rf " + dir_ + "/*").c_str());
  ProgramRun dumb = RunQrx(spec);
  ASSERT_EQ(dumb.status, 0);
  EXPECT_EQ(dumb.err, "");
}

TEST_F(InteractiveTest, InterruptDuringTheDownloadLeavesNoPartialFile) {
  SlowArchive(20000);
  RunSpec spec = Export();
  spec.signal_when_out_has = "Downloading...\n";
  spec.signal = SIGINT;
  ProgramRun run = RunQrx(spec);
  std::string id = service_->JobIds().back();
  EXPECT_EQ(run.status, 130);
  // Ended by the signal itself, once it had cleaned up and said so.
  EXPECT_EQ(run.killed_by, SIGINT);
  EXPECT_EQ(run.err, "interrupted: export job " + id + " stays on the service, see qrx info " + id + "\n");
  EXPECT_TRUE(Files().empty()) << Files().front();
}

TEST_F(InteractiveTest, InterruptDuringTheWaitEndsPromptly) {
  RunSpec spec = Export();
  spec.signal_when_out_has = " started\n";
  spec.signal = SIGINT;
  ProgramRun run = RunQrx(spec);
  std::string id = service_->JobIds().back();
  EXPECT_EQ(run.status, 130);
  EXPECT_EQ(run.out, "Export job " + id + " started\n");
  EXPECT_EQ(run.err, "interrupted: export job " + id + " stays on the service, see qrx info " + id + "\n");
  // The job was never polled, let alone downloaded.
  for (const auto& rec : service_->ApiLog()) EXPECT_EQ(rec.request.method, "POST");
}

TEST_F(InteractiveTest, ARetryShowsOnTheTerminalWithItsCause) {
  struct Case {
    void (*fault)(sandbox::ServeOptions&);
    std::string shown;
  };
  const Case cases[] = {
      {[](auto& o) { o.drop_at = 2000; },  // inside the entry
       "\033[Kunexpected EOF, retrying in 1 s (attempt 2 of 5)"},
      {[](auto& o) { o.range_status = 503, o.retry_after = "1"; },
       "\033[Kdownload host answered 503, retrying in 1 s (attempt 2 of 5)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shown);
    sandbox::JobFaults f;
    c.fault(f.serve);
    f.serve.fault_times = sandbox::FaultTimes(1);
    service_->SetNextJobFaults(f);
    RunSpec spec = Export();
    spec.stderr_tty = true;
    ProgramRun run = RunQrx(spec);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.err.find(c.shown), std::string::npos) << run.err;
    EXPECT_EQ(run.err.substr(run.err.size() - 4), "\r\033[K");
  }
}

TEST_F(InteractiveTest, InterruptDuringAPauseBeforeAnotherAttemptEndsPromptly) {
  sandbox::JobFaults f;
  f.serve.range_status = 503;
  f.serve.retry_after = "30";
  f.serve.fault_times = sandbox::FaultTimes(1);
  service_->SetNextJobFaults(f);
  RunSpec spec = Export();
  spec.signal_when_out_has = "Downloading...\n";
  spec.signal = SIGINT;
  spec.signal_delay_ms = 500;  // the first range request is answered 503 by then
  auto start = std::chrono::steady_clock::now();
  ProgramRun run = RunQrx(spec);
  auto took = std::chrono::steady_clock::now() - start;
  std::string id = service_->JobIds().back();
  EXPECT_EQ(run.status, 130);
  EXPECT_EQ(run.err, "interrupted: export job " + id + " stays on the service, see qrx info " + id + "\n");
  EXPECT_TRUE(Files().empty()) << Files().front();
  // The pause of 30 s was cut short: the run ended long before it would
  // have ended (the job's wait takes 3 s of it).
  EXPECT_LT(took, std::chrono::seconds(20));
  auto stats = service_->DownloadStats(id);
  ASSERT_TRUE(stats);
  EXPECT_LE(stats->range_requests, 1);  // no attempt after the pause
}

TEST_F(InteractiveTest, ASecondInterruptEndsAtOnceAndStillCleansUp) {
  SlowArchive(1000);
  RunSpec spec = Export();
  spec.signal_when_out_has = "Downloading...\n";
  spec.signal = SIGTERM;
  spec.signal_delay_ms = 1500;  // well into the file
  spec.second_signal = true;
  ProgramRun run = RunQrx(spec);
  EXPECT_EQ(run.status, 128 + SIGTERM);
  EXPECT_EQ(run.killed_by, SIGTERM);
  EXPECT_TRUE(Files().empty()) << Files().front();
}

// A binary STL is whole when its length is what its triangle count says.
bool WholeStl(const std::string& data) {
  if (data.size() < 84) return false;
  uint32_t n = 0;
  for (int k = 0; k < 4; ++k) n |= uint32_t(static_cast<unsigned char>(data[80 + k])) << (8 * k);
  return data.size() == 84 + 50 * size_t{n};
}

// Every way an export of separate files can be stopped while it downloads:
// the status says what stopped it, the files completed by then are on disk
// whole under their names (the files of the archive up to some point, in
// its order), the one being written is gone, and nothing hidden is left.
TEST_F(InteractiveTest, StoppedDuringTheDownloadKeepsTheCompleteFilesAndNothingElse) {
  struct Case {
    std::string name;
    int signal = 0;
    bool twice = false;
    long long file_size = 0;
    int status;
    std::string err;  // "{id}" expands to the job's id
  };
  const std::string stopped = "interrupted: export job {id} stays on the service, see qrx info {id}\n";
  const std::vector<Case> cases = {
      {"Ctrl-C", SIGINT, false, 0, 130, stopped},
      {"SIGTERM", SIGTERM, false, 0, 143, stopped},
      {"terminal closed", SIGHUP, false, 0, 129, stopped},
      // The shell passes the hang-up on and the kernel sends its own.
      {"terminal closed, two hang-ups", SIGHUP, true, 0, 129, stopped},
      {"SIGQUIT", SIGQUIT, false, 0, 131, stopped},
      // A file larger than the process may write fails, named, instead of
      // killing the process and leaving what it wrote.
      {"file size limit", 0, false, 4096, 1,
       "could not download file {id}.stl: write {id}/{id}.stl: file too large\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::system(("rm -rf " + dir_ + "/*").c_str());
    SlowArchive(2000);
    RunSpec spec = Export();
    spec.args.push_back("--separate-files");
    // Stopped as the third file begins: two are complete by then.
    spec.stderr_tty = true;
    spec.signal_when_err_has = "building_002.stl: ";
    spec.signal = c.signal;
    spec.second_signal = c.twice;
    spec.file_size = c.file_size;
    ProgramRun run = RunQrx(spec);
    // The terminal's last line, after the progress line was cleared.
    run.err = run.err.substr(run.err.rfind("\r\033[K") + 4);
    for (size_t at; (at = run.err.find("\r\n")) != std::string::npos;) run.err.replace(at, 2, "\n");
    std::string id = service_->JobIds().back();
    std::string err = c.err;
    for (size_t at; (at = err.find("{id}")) != std::string::npos;) err.replace(at, 4, id);
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(run.killed_by, c.signal);
    EXPECT_EQ(run.err, err);
    // What is there is whole, and is the archive's files up to some point.
    const std::vector<std::string> order = {id + "/" + id + ".stl", id + "/buildings/building_001.stl",
                                            id + "/buildings/building_002.stl",
                                            id + "/buildings/building_003.stl",
                                            id + "/buildings/building_004.stl"};
    std::vector<std::string> files = Files();
    std::vector<std::string> prefix(order.begin(), order.begin() + std::min(files.size(), order.size()));
    std::sort(prefix.begin(), prefix.end());
    EXPECT_EQ(files, prefix);
    for (const auto& f : files) EXPECT_TRUE(WholeStl(quarrix::testing::ReadFileText(dir_ + "/" + f))) << f;
    if (c.signal != 0) {
      EXPECT_GE(files.size(), 2u);
    }
  }
}

// A signal that came in ignored (SIGHUP under nohup, SIGINT and SIGQUIT of
// a background job of a non-interactive shell) changes nothing.
TEST_F(InteractiveTest, ASignalThatCameInIgnoredStaysIgnored) {
  for (int sig : {SIGHUP, SIGINT, SIGQUIT}) {
    SCOPED_TRACE(sig);
    std::system(("rm -rf " + dir_ + "/*").c_str());
    RunSpec spec = Export();
    spec.signal_when_out_has = " started\n";  // in the wait
    spec.signal = sig;
    spec.signal_ignored = true;
    spec.second_signal = true;
    ProgramRun run = RunQrx(spec);
    std::string id = service_->JobIds().back();
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(Files(), std::vector<std::string>{id + "/" + id + ".stl"});
  }
}

// A shell that runs exports in a loop stops at Ctrl-C, as it does for any
// program that Ctrl-C ends.
TEST_F(InteractiveTest, AShellLoopOfExportsStopsAtCtrlC) {
  SlowArchive(20000);
  RunSpec spec = Export();
  spec.wrapper = {"/bin/bash", "-c", "for i in 1 2; do \"$0\" \"$@\"; done"};
  spec.signal_when_out_has = "Downloading...\n";
  spec.signal = SIGINT;
  spec.signal_group = true;
  ProgramRun run = RunQrx(spec);
  ASSERT_EQ(service_->JobIds().size(), 1u);
  std::string id = service_->JobIds().back();
  EXPECT_EQ(run.killed_by, SIGINT);
  EXPECT_EQ(run.err, "interrupted: export job " + id + " stays on the service, see qrx info " + id + "\n");
  EXPECT_TRUE(Files().empty()) << Files().front();
}

// After an interrupt, a failure to publish the files completed by then is
// said before the interrupt.
TEST_F(InteractiveTest, APublishErrorAfterAnInterruptIsShown) {
  SlowArchive(2000);
  RunSpec spec = Export();
  spec.args.push_back("--separate-files");
  spec.stderr_tty = true;
  spec.signal_when_err_has = "building_002.stl: ";  // building_001.stl complete, unnamed
  spec.signal = SIGINT;
  std::string taken;
  spec.before_signal = [&] {
    std::string id = service_->JobIds().back();
    taken = dir_ + "/" + id + "/buildings/building_001.stl";
    std::system(("mkdir -p " + dir_ + "/" + id + "/buildings && echo mine > " + taken).c_str());
  };
  ProgramRun run = RunQrx(spec);
  std::string id = service_->JobIds().back();
  run.err = run.err.substr(run.err.rfind("\r\033[K") + 4);
  EXPECT_EQ(run.killed_by, SIGINT);
  EXPECT_EQ(run.err, "could not download file buildings/building_001.stl: file " + id +
                         "/buildings/building_001.stl already exists\r\n"
                         "interrupted: export job " + id + " stays on the service, see qrx info " + id + "\r\n");
  EXPECT_EQ(quarrix::testing::ReadFileText(taken), "mine\n");
}

// Splits what a terminal received into the lines it showed: each drawing
// of the progress line, each line printed.
std::vector<std::string> ShownLines(const std::string& received) {
  std::vector<std::string> lines;
  size_t at = 0;
  while (at <= received.size()) {
    size_t end = std::min(received.find("\r\033[K", at), received.find("\r\n", at));
    lines.push_back(received.substr(at, end - at));
    if (end == std::string::npos) break;
    at = end + (received.compare(end, 4, "\r\033[K") == 0 ? 4 : 2);
  }
  return lines;
}

TEST_F(InteractiveTest, TheProgressLineFitsItsTerminalAndFollowsAResize) {
  SlowArchive(4000);
  RunSpec spec = Export();
  spec.args.push_back("--separate-files");
  spec.stderr_tty = true;
  spec.tty_columns = 40;
  // building_003.stl, as short as it may be shown.
  spec.signal_when_err_has = "3.stl: ";
  spec.signal = SIGWINCH;
  spec.resize_columns = 60;
  ProgramRun run = RunQrx(spec);
  ASSERT_EQ(run.status, 0) << run.err;
  std::string id = service_->JobIds().back();
  size_t resized = run.err.find("3.stl: ");
  ASSERT_NE(resized, std::string::npos);
  bool shortened = false, whole = false;
  for (const std::string& line : ShownLines(run.err.substr(0, resized))) {
    EXPECT_LE(line.size(), 39u) << line;
    shortened |= line.find("...") != std::string::npos;
  }
  for (const std::string& line : ShownLines(run.err.substr(resized))) {
    EXPECT_LE(line.size(), 59u) << line;
    whole |= line.starts_with("buildings/building_004.stl: ");
  }
  EXPECT_TRUE(shortened) << run.err;
  EXPECT_TRUE(whole) << run.err;
}

}  // namespace
}  // namespace qrx
