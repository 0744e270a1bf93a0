/*
 * Checks the export command's building blocks: flag sets run through the real command tree into
 * JSON request bodies or refusals, answers to the confirmation prompt, and the wait's poll
 * schedule. The schedule tests pair a sandbox HTTP server, which answers the creating POST and
 * each poll, with a fake clock that advances only when the workflow sleeps. Sleeps, poll counts
 * and elapsed times are therefore exact. The progress line's output and cancellation are checked
 * the same way.
 */
#include "qrx/export_workflow.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <sstream>

#include "cli/run.h"
#include "qrx/app.h"
#include "qrx/ask_confirm.h"
#include "qrx/export_flags.h"
#include "qrx/export_progress.h"
#include "sandbox/http_server.h"
#include "tests/support/fake_clock.h"

namespace qrx {
namespace {

// Runs the export command line through the real tree with an action that
// builds the request and writes its JSON body (or the refusal).
std::string BodyFor(std::vector<std::string> args) {
  Program program;
  cli::Command app = NewCliApp(program);
  // The real before-hook demands a token; a hook that does nothing lets the rows run without one.
  app.SetBefore([](const quarrix::Context&, cli::Command&) -> quarrix::Status { return quarrix::Ok(); });
  std::string got;
  app.FindCommand("export")->SetAction([&](const quarrix::Context&, cli::Command& cmd) -> quarrix::Status {
    auto cfg = simpleJobConfigFromCmd(cmd);
    if (!cfg) {
      // A refusal still returns success, so the run ends normally and `got` carries the message.
      got = "error: " + cfg.error().message();
      return quarrix::Ok();
    }
    auto body = cfg->MarshalJSON();
    got = body ? *body : "error: " + body.error().message();
    return quarrix::Ok();
  });
  args.insert(args.begin(), {"qrx", "export"});
  std::ostringstream out, err;
  auto r = cli::Run(app, args, quarrix::Context::Background(), cli::Streams{&out, &err});
  // A failure of cli::Run itself is told apart from a refusal by its prefix.
  if (!r) return "usage: " + r.error().message();
  return got;
}

TEST(RequestBuildingTest, FlagsToBody) {
  // Defaults that every body carries unless -f or -i changes them.
  const std::string dflt = R"("format":"stl","include":["buildings","terrain"])";
  struct Case { std::vector<std::string> args; std::string want; };
  // Rows to note: bbox wins over center and address, so the invalid center and the size are never
  // read; center wins over address; zero and negative zero leave a field out, while -1 is sent;
  // --srs reads 0x10 as 16; NaN passes the flags but fails in the JSON writer; an existing path
  // such as / is refused, while a path whose folder does not exist is not.
  const Case cases[] = {
      {{"--center", "13.4,52.52"}, "{\"center\":[13.4,52.52],\"size\":[500,500]," + dflt + "}\n"},
      {{"--bbox", "13.4,52.5,13.5,52.6", "--center", "1,2,3", "--address", "x", "--size", "9"},
       "{\"bbox\":[13.4,52.5,13.5,52.6]," + dflt + "}\n"},
      {{"--center", "13.4,52.52", "--address", "Berlin"}, "{\"center\":[13.4,52.52],\"size\":[500,500]," + dflt + "}\n"},
      {{"--address", "Pariser Platz 1 & <Berlin>", "-s", "300"},
       "{\"address\":\"Pariser Platz 1 & <Berlin>\",\"size\":[300]," + dflt + "}\n"},
      {{"-c", "1,2", "-s", "1,2,3"}, "{\"center\":[1,2],\"size\":[1,2,3]," + dflt + "}\n"},
      {{"-c", "1,2", "-i", "buildings"}, "{\"center\":[1,2],\"size\":[500,500],\"format\":\"stl\",\"include\":[\"buildings\"]}\n"},
      {{"-c", "1,2", "-i", "buildings, terrain", "-f", "obj"},
       "{\"center\":[1,2],\"size\":[500,500],\"format\":\"obj\",\"include\":[\"buildings\",\"terrain\"]}\n"},
      {{"-c", "1,2", "--base-height", "0", "--tc", "-0", "--tsx", "0", "--srs", "0"},
       "{\"center\":[1,2],\"size\":[500,500]," + dflt + "}\n"},
      {{"-c", "1,2", "-b", "-1", "--tc", "0.3", "--tsx", "100", "--tsy", "1e21", "--srs", "0x10"},
       "{\"center\":[1,2],\"size\":[500,500]," + dflt +
           ",\"srs_epsg\":16,\"target_size_x\":100,\"target_size_y\":1e+21,\"base_height\":-1,"
           "\"terrain_compression\":0.3}\n"},
      {{"-c", "1,2", "--sf", "--to", "--sz", "--tt", "sat"},
       "{\"center\":[1,2],\"size\":[500,500]," + dflt +
           ",\"separate_files\":true,\"terrain_texture\":\"sat\",\"translate_to_origin\":true,\"scale_z\":true}\n"},
      {{"-c", "1,2", "--sf=false", "--sz=0"}, "{\"center\":[1,2],\"size\":[500,500]," + dflt + "}\n"},
      {{"-c", "1,2", "-b", "nan"}, "error: json: unsupported value: NaN"},
      {{}, "error: missing bbox, center or address"},
      {{"--address", ""}, "error: missing bbox, center or address"},
      {{"--bbox", "1,2,3"}, "error: bbox must have 4 values"},
      {{"--center", "1,2,3"}, "error: Cord must have 2 values"},
      {{"--center", "1,2", "--output-file", "/"}, "error: output file already exists"},
      {{"--center", "1,2", "--output-file", "/no/such/dir/x.stl"},
       "{\"center\":[1,2],\"size\":[500,500]," + dflt + "}\n"},
  };
  for (const auto& c : cases) {
    std::string shown;
    for (const auto& a : c.args) shown += a + " ";
    EXPECT_EQ(BodyFor(c.args), c.want) << shown;
  }
}

TEST(AskConfirmTest, OnlyAOneLetterYesIsYes) {
  struct Case { std::string input; bool yes; };
  // Only the first line counts, and once its surrounding whitespace is trimmed its first word must
  // be a single y or Y.
  const Case cases[] = {
      {"y\n", true},       {"Y\n", true},     {"  y  \n", true}, {"\ty\r\n", true},
      {"y and more\n", true}, {"y", true},    {"yes\n", false},  {"Yes\n", false},
      {"n\n", false},      {"\n", false},     {"", false},       {"\ny\n", false},
      {"yy\n", false},     {" \r\n", false},
  };
  for (const auto& c : cases) {
    std::istringstream in(c.input);
    std::ostringstream out;
    EXPECT_EQ(askConfirm("Do you want to download the result?", in, out), c.yes) << c.input;
    // The prompt gets " [y/n]: " appended and is printed once, whatever the answer.
    EXPECT_EQ(out.str(), "Do you want to download the result? [y/n]: ");
  }
}

// A service whose job stays "running" until poll `done_at` (0: never), and
// a clock that only moves when the workflow sleeps.
class PollScheduleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server_ = std::make_unique<sandbox::Server>([this](const sandbox::Request& r, sandbox::Conn& c) {
      if (r.method == "POST") {
        // Creation answers done, yet the workflow still sleeps and polls before it accepts the
        // job.
        sandbox::Reply(c, 201, "application/json", R"({"id":"j9","status":"done"})");
        return;
      }
      int poll = ++polls_;
      // With done_at_ at 3, polls 1 and 2 say running and poll 3 says done, or failed when fail_
      // is set.
      std::string status = done_at_ != 0 && poll >= done_at_ ? (fail_ ? "failed" : "done") : "running";
      sandbox::Reply(c, 200, "application/json", R"({"id":"j9","status":")" + status + "\"}");
    });
    ASSERT_TRUE(server_->Start());
    client_ = quarrix::NewClient(nullptr, "tok");
    // Requests go to the sandbox server under its /api/ path.
    client_->BaseUrl = *quarrix::Url::Parse(server_->url() + "/api/");
    cfg_.Center = quarrix::Cord{{13.4, 52.52}};
  }

  void TearDown() override { server_->Stop(); }  // before the counters go

  quarrix::Result<quarrix::ExportJob> Run() {
    return runSimpleExport(quarrix::Context::Background(), *client_, cfg_, out_, waiter_);
  }

  std::unique_ptr<sandbox::Server> server_;
  std::unique_ptr<quarrix::Client> client_;
  // Atomic because the server's handler writes it while the test body reads it.
  std::atomic<int> polls_{0};
  int done_at_ = 0;
  bool fail_ = false;
  std::shared_ptr<quarrix::testing::FakeClock> clock_ = std::make_shared<quarrix::testing::FakeClock>();
  // Declared after clock_ so that the clock it takes is already built; start_ reads clock_ in the
  // same way.
  Waiter waiter_{clock_};
  std::chrono::steady_clock::time_point start_ = clock_->Now();
  // The sleeps so far, in whole seconds.
  std::vector<int> sleeps() const {
    std::vector<int> s;
    for (auto d : clock_->sleeps()) {
      s.push_back(static_cast<int>(std::chrono::duration_cast<std::chrono::seconds>(d).count()));
    }
    return s;
  }
  quarrix::ExportConfig cfg_;
  std::ostringstream out_;
};

TEST_F(PollScheduleTest, DoneAtTheLastPollIsAccepted) {
  done_at_ = 23;
  auto job = Run();
  ASSERT_TRUE(job) << job.error().message();
  EXPECT_TRUE(job->IsDone());
  EXPECT_EQ(polls_, 23);
  std::vector<int> want;
  // The sleeps grow by one second from 3 s, one before each of the 23 polls.
  for (int s = 3; s <= 25; ++s) want.push_back(s);
  EXPECT_EQ(sleeps(), want);
  // The fake clock moves only in sleeps, so the elapsed time is 3+4+…+25.
  EXPECT_EQ(clock_->Now() - start_, std::chrono::seconds(23 * 28 / 2));  // k(k+5)/2 = 322
  EXPECT_EQ(out_.str(), "Export job j9 started\n");
}

TEST_F(PollScheduleTest, StillRunningAtTheLastPollTimesOut) {
  auto job = Run();
  ASSERT_FALSE(job);
  EXPECT_EQ(job.error().message(), "timeout");
  // The same 23 polls run, and then the wait gives up with a timeout.
  EXPECT_EQ(polls_, 23);
}

TEST_F(PollScheduleTest, SlowRepliesEndTheWaitEarlier) {
  // Every reply takes a second of the clock: after 22 polls 297 + 22 s have
  // passed, so the wait ends there.
  waiter_.polled = [this](const quarrix::ExportJob&) { clock_->Advance(std::chrono::seconds(1)); };
  auto job = Run();
  ASSERT_FALSE(job);
  EXPECT_EQ(polls_, 22);
}

TEST_F(PollScheduleTest, AJobDoneAtCreationIsStillPolledOnce) {
  done_at_ = 1;
  ASSERT_TRUE(Run());
  EXPECT_EQ(sleeps(), std::vector<int>{3});
  EXPECT_EQ(polls_, 1);
}

TEST_F(PollScheduleTest, FailedJobsAndPollErrorsEndTheWait) {
  done_at_ = 2;
  fail_ = true;
  auto job = Run();
  ASSERT_FALSE(job);
  // Poll 2 answers failed, which ends the wait with an error rather than a job.
  EXPECT_EQ(job.error().message(), "export job failed");

  // With the server gone, the creating POST itself fails, so the error is the request's own
  // failure, whose message begins with Post and a quote.
  server_->Stop();
  polls_ = 0;
  auto lost = Run();
  ASSERT_FALSE(lost);
  EXPECT_EQ(lost.error().message().rfind("Post \"", 0), 0u) << lost.error().message();
}

TEST_F(PollScheduleTest, TheProgressLineShowsTheStateAtCreationAndAfterEachUnfinishedPoll) {
  done_at_ = 3;
  int fds[2];
  // The progress line writes to a FILE*; a pipe captures its bytes for comparison.
  ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
  std::FILE* err = fdopen(fds[1], "w");
  ASSERT_NE(err, nullptr);
  std::string id;
  int polled = 0;
  waiter_.polled = [&polled](const quarrix::ExportJob&) { ++polled; };
  {
    // Passing true turns the line on whatever the terminal.
    ProgressLine line(true, err, clock_);
    ASSERT_TRUE(runSimpleExport(quarrix::Context::Background(), *client_, cfg_, out_,
                                ShowingProgress(waiter_, line, id)));
  }
  // The line's scope has ended, so its clearing sequence has been written; closing the write end
  // flushes it and lets the read loop below reach end of file.
  std::fclose(err);
  std::string shown;
  char buf[4096];
  for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) shown.append(buf, static_cast<size_t>(n));
  close(fds[0]);
  // The times follow the sleeps: 3 s before poll 1, and 3+4 = 7 s before poll 2.
  EXPECT_EQ(shown,
            "\r\033[Kexport job j9: done, 0 s"  // as created
            "\r\033[Kexport job j9: running, 3 s"
            "\r\033[Kexport job j9: running, 7 s"
            "\r\033[K");  // the done poll shows nothing; the line is cleared
  EXPECT_EQ(id, "j9");
  EXPECT_EQ(polled, 3);  // the waiter's own callback still runs
}

TEST_F(PollScheduleTest, CancellationIsSeenAfterASleep) {
  quarrix::CancelSource cancel;
  // Cancelling during the first sleep means the context is seen as done before any poll is sent.
  clock_->on_sleep = [&](auto) { cancel.Cancel(); };
  auto job = runSimpleExport(cancel.context(), *client_, cfg_, out_, waiter_);
  ASSERT_FALSE(job);
  EXPECT_EQ(job.error(), quarrix::ErrCanceled);
  EXPECT_EQ(polls_, 0);
}

}  // namespace
}  // namespace qrx
