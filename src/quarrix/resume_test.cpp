// Downloads that meet failures on the way: a read of the archive that a
// dropped, cut or stalled connection or a busy server ends early is taken
// up again at the byte where it stopped; what persists ends as a single
// attempt would; refusals and a changed archive are never retried. Pauses
// go through a fake clock, so nothing here waits.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "quarrix/download.h"
#include "quarrix/export_job.h"
#include "sandbox/http_server.h"
#include "sandbox/serve_content.h"
#include "tests/support/fake_clock.h"
#include "tests/support/files.h"
#include "zip/writer.h"

namespace quarrix {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using Pauses = std::vector<milliseconds>;

// IfRangeValidator prefers a date, so this value is also what every resumed request must carry in
// If-Range.
constexpr char kLastModified[] = "Tue, 15 Dec 2026 10:00:00 GMT";

using testing::FilesBelow;
using testing::ReadFileText;
using testing::Text;

// Serve options with both an entity tag and a date, so ranged replies are checked against a known
// version.
sandbox::ServeOptions Validated() {
  sandbox::ServeOptions opt;
  opt.etag = "\"a1\"";
  opt.last_modified = kLastModified;
  return opt;
}

// One archive on a loopback server: a large stored entry, then a small
// deflated one. Tables of cases call Fresh() for a new server and folder.
class ResumeTest : public ::testing::Test {
 public:  // the tables' lambdas look at the archive's layout
  void SetUp() override { Fresh(); }
  void TearDown() override { Clean(); }

  // Each call tears down the previous server and folder, then builds a fresh archive, server, job,
  // clock and options, so table cases share nothing.
  void Fresh(sandbox::ServeOptions opt = Validated()) {
    Clean();
    char tmpl[] = "/tmp/qx-resume-XXXXXX";
    // mkdtemp fills in the Xs in place; dir_ keeps a copy of the result.
    dir_ = mkdtemp(tmpl);
    files_ = {{"job1.stl", Text(120000, 1), 0}, {"notes.txt", Text(3000, 2)}};
    // Unlisted entries that make the directory longer than the tail read.
    for (int i = 10; i < 40; ++i) files_.push_back({"parts/p" + std::to_string(i) + ".txt", "x"});
    // layout_ receives the archive's offsets, which InEntry and the central-directory cases use to
    // place faults.
    archive_ = std::make_shared<const std::string>(zip::WriteArchive(files_, {}, &layout_));
    resource_ = std::make_unique<sandbox::Resource>(archive_, opt);
    server_ = std::make_unique<sandbox::Server>(
        [this](const sandbox::Request& r, sandbox::Conn& c) { resource_->Serve(r, c); });
    ASSERT_TRUE(server_->Start());
    job_.Id = "job1";
    job_.Download_url = *Url::Parse(server_->url() + "/a.zip");
    // Only these two entries are wanted; the parts/ entries only lengthen the directory.
    job_.Download_content = {{"job1.stl", 0}, {"notes.txt", 0}};
    notices_.clear();
    during_pause_ = nullptr;
    // A new clock per Fresh means sleeps() lists only this download's pauses.
    clock_ = std::make_shared<testing::FakeClock>();
    // Running during_pause_ inside a sleep lets a test change the server or cancel in the middle
    // of a pause.
    clock_->on_sleep = [this](auto) {
      if (during_pause_) during_pause_();
    };
    opts_ = DownloadOptions{};
    opts_.clock = clock_;
    // Each notice reads "attempt after cause", with " (status)" appended when the retry carries an
    // HTTP status.
    opts_.retrying = [this](const DownloadRetry& r) {
      std::string status = r.status ? " (" + std::to_string(r.status) + ")" : "";
      notices_.push_back(std::to_string(r.attempt) + " after " + r.cause.message() + status);
    };
  }
  void Clean() {
    server_.reset();
    if (!dir_.empty()) std::system(("rm -rf " + dir_).c_str());
  }

  // An empty string stands for success, so a mismatch shows the error's message.
  std::string Err(const Status& st) { return st ? "" : st.error().message(); }
  // The pauses slept on the clock.
  Pauses Paused() const {
    Pauses out;
    for (auto d : clock_->sleeps()) out.push_back(std::chrono::duration_cast<milliseconds>(d));
    return out;
  }
  int64_t Size() const { return static_cast<int64_t>(archive_->size()); }
  // 50000 bytes into job1.stl's data, which is 120000 bytes long, so the drop falls inside the
  // entry.
  int64_t InEntry() const { return layout_.entries[0].data + 50000; }
  // Only requests that carried a Range header count toward the expected request totals.
  std::vector<sandbox::RequestRecord> Ranged() const {
    std::vector<sandbox::RequestRecord> out;
    for (const auto& rec : resource_->stats().log) {
      if (!rec.range.empty()) out.push_back(rec);
    }
    return out;
  }
  // Checks only the wanted files, since the parts/ entries are never written out.
  void ExpectEveryFileIntact() {
    for (const auto& f : files_) {
      if (job_.Download_content.contains(f.name)) {
        EXPECT_EQ(ReadFileText(dir_ + "/job1/" + f.name), f.data) << f.name;
      }
    }
  }

  std::string dir_;
  std::vector<zip::FileSpec> files_;
  zip::ArchiveLayout layout_;
  std::shared_ptr<const std::string> archive_;
  std::unique_ptr<sandbox::Resource> resource_;
  std::unique_ptr<sandbox::Server> server_;
  ExportJob job_;
  DownloadOptions opts_;
  std::shared_ptr<testing::FakeClock> clock_;
  std::vector<std::string> notices_;
  std::function<void()> during_pause_;
};

TEST_F(ResumeTest, AFailureOnTheWayIsResumedAtTheByteWhereItStopped) {
  struct Case {
    const char* name;
    std::function<void(sandbox::ServeOptions&, const ResumeTest&)> fault;
    std::function<int64_t(const ResumeTest&)> resumed_at;
    Pauses pauses;
    std::string notice;
  };
  // The fault hits only the first matching request, so one retry succeeds.
  auto once = [](sandbox::ServeOptions& o) { o.fault_times = sandbox::FaultTimes(1); };
  const Case cases[] = {
      {"dropped in the tail",
       [&](auto& o, const auto& t) { o.drop_at = t.Size() - 300, once(o); },
       [](const auto& t) { return t.Size() - 300; }, {seconds(1)}, "2 after unexpected EOF"},
      {"dropped in the central directory",
       [&](auto& o, const auto& t) { o.drop_at = t.layout_.central_directory + 20, once(o); },
       [](const auto& t) { return t.layout_.central_directory + 20; }, {seconds(1)},
       "2 after unexpected EOF"},
      {"dropped inside an entry", [&](auto& o, const auto& t) { o.drop_at = t.InEntry(), once(o); },
       [](const auto& t) { return t.InEntry(); }, {seconds(1)}, "2 after unexpected EOF"},
      {"cut 100 bytes short", [&](auto& o, const auto&) { o.short_by = 100, once(o); },
       [](const auto& t) { return t.Size() - 100; }, {seconds(1)}, "2 after unexpected EOF"},
      {"503 with Retry-After", [&](auto& o, const auto&) { o.range_status = 503, o.retry_after = "7", once(o); },
       [](const auto& t) { return t.Size() - 1024; }, {seconds(7)},
       "2 after range requests are not supported by the remote server (503)"},
      {"500", [&](auto& o, const auto&) { o.range_status = 500, once(o); },
       [](const auto& t) { return t.Size() - 1024; }, {seconds(1)},
       "2 after range requests are not supported by the remote server (500)"},
      {"429 with a past date", [&](auto& o, const auto&) {
         // A Retry-After date already in the past gives a pause of zero.
         o.range_status = 429, o.retry_after = "Sun, 06 Nov 1994 08:49:37 GMT", once(o);
       },
       [](const auto& t) { return t.Size() - 1024; }, {seconds(0)},
       "2 after range requests are not supported by the remote server (429)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sandbox::ServeOptions opt = Validated();
    c.fault(opt, *this);
    Fresh(opt);
    ASSERT_EQ(Err(job_.Download(dir_, opts_)), "");
    ExpectEveryFileIntact();
    EXPECT_EQ(Paused(), c.pauses);
    EXPECT_EQ(notices_, std::vector<std::string>{c.notice});
    // The failed request is followed by one for the same position, under
    // the same validator.
    auto ranged = Ranged();
    // Resumption must ask for an open range that starts exactly at the failed byte.
    std::string want = "bytes=" + std::to_string(c.resumed_at(*this)) + "-";
    // Searching from the end finds the latest request for that position, which is the resumed one.
    auto it = std::find_if(ranged.rbegin(), ranged.rend(), [&](const auto& r) { return r.range == want; });
    ASSERT_NE(it, ranged.rend()) << want;
    EXPECT_EQ(it->status, 206);
    // The resumed request names the first reply's version through the date.
    EXPECT_EQ(it->if_range, kLastModified);
    // The tail read, the directory read and the entries' stream, plus the single resumed request.
    EXPECT_EQ(ranged.size(), 4u);  // tail, directory, entries, and the one resumed
  }
}

TEST_F(ResumeTest, AStallIsResumedToo) {
  sandbox::ServeOptions opt = Validated();
  // A stall_after of 30000 is past the tail and directory reads, so only the entries' stream
  // stalls.
  opt.stall_after = 30000;  // only the entries' stream is that long
  opt.fault_times = sandbox::FaultTimes(1);
  Fresh(opt);
  http::TransportOptions topts;
  topts.stall_timeout = milliseconds(300);
  // A 300 ms stall timeout makes the stalled read fail; the notice reports that duration.
  opts_.transport = http::NewTransport(topts);
  ASSERT_EQ(Err(job_.Download(dir_, opts_)), "");
  ExpectEveryFileIntact();
  EXPECT_EQ(notices_, std::vector<std::string>{"2 after no data from 127.0.0.1:" +
                                               std::to_string(server_->port()) + " for 300 ms"});
  // The entries' stream starts at 0 and stopped after 30000 bytes.
  EXPECT_EQ(Ranged().back().range, "bytes=30000-");
}

TEST_F(ResumeTest, EachNewFailureAtANewPositionStartsTheCountAgain) {
  // Two drops, far apart: each position gets its own attempts.
  sandbox::ServeOptions opt = Validated();
  opt.drop_at = InEntry();
  // With two faults at the same position the pause doubles from 1 s to 2 s, because the count for
  // that position is not reset.
  opt.fault_times = sandbox::FaultTimes(2);
  Fresh(opt);
  ASSERT_EQ(Err(job_.Download(dir_, opts_)), "");
  ExpectEveryFileIntact();
  EXPECT_EQ(Paused(), (Pauses{seconds(1), seconds(2)}));  // the same position twice
}

TEST_F(ResumeTest, AFailureThatPersistsEndsAsASingleAttemptWould) {
  struct Case {
    const char* name;
    std::function<void(sandbox::ServeOptions&, const ResumeTest&)> fault;
    std::string want;
    Pauses pauses;
    std::string want_retrying = "";  // when it differs with attempts to spare
  };
  // Five attempts give four pauses, doubling from 1 s.
  const Pauses doubling = {seconds(1), seconds(2), seconds(4), seconds(8)};
  const Case cases[] = {
      {"dropped inside an entry", [](auto& o, const auto& t) { o.drop_at = t.InEntry(); },
       "could not download file job1.stl: unexpected EOF", doubling},
      {"cut short", [](auto& o, const auto&) { o.short_by = 100; }, "unexpected EOF", doubling},
      {"500", [](auto& o, const auto&) { o.range_status = 500; },
       "range requests are not supported by the remote server", doubling},
      {"503 with Retry-After 2", [](auto& o, const auto&) { o.range_status = 503, o.retry_after = "2"; },
       "range requests are not supported by the remote server", Pauses(4, seconds(2))},
      {"503 with Retry-After 61", [](auto& o, const auto&) { o.range_status = 503, o.retry_after = "61"; },
       "range requests are not supported by the remote server", {}, "download host asked to retry after 61 s"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    size_t single = 0;  // range requests of a single attempt
    // The run with 0 attempts sets the baseline request count that the run with 5 is compared
    // against.
    for (int attempts : {0, 5}) {
      sandbox::ServeOptions opt = Validated();
      c.fault(opt, *this);
      Fresh(opt);
      opts_.retry.attempts = attempts;
      // want_retrying replaces the plain error only when there are attempts to spare.
      std::string want = attempts > 1 && !c.want_retrying.empty() ? c.want_retrying : c.want;
      EXPECT_EQ(Err(job_.Download(dir_, opts_)), want) << attempts;
      EXPECT_EQ(Paused(), attempts == 0 ? Pauses{} : c.pauses);
      // Nothing of the failed file, not even its temporary file.
      EXPECT_EQ(FilesBelow(dir_), std::vector<std::string>{});
      // One more request per attempt, each for the failing position.
      auto ranged = Ranged();
      if (attempts == 0) {
        single = ranged.size();
        continue;
      }
      // Each pause is followed by exactly one more ranged request.
      EXPECT_EQ(ranged.size(), single + c.pauses.size());
      for (size_t i = single; i < ranged.size(); ++i) EXPECT_EQ(ranged[i].range, ranged.back().range);
    }
  }
}

TEST_F(ResumeTest, RefusalsAreFinalAtOnce) {
  struct Case {
    const char* name;
    void (*fault)(sandbox::ServeOptions&);
    std::string want;
  };
  const Case cases[] = {
      {"403", [](auto& o) { o.range_status = 403; }, "range requests are not supported by the remote server"},
      {"404", [](auto& o) { o.range_status = 404; }, "range requests are not supported by the remote server"},
      {"416", [](auto& o) { o.range_status = 416; }, "invalid range"},
      {"Range ignored", [](auto& o) { o.ignore_range = true; }, "content has changed since first request"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sandbox::ServeOptions opt = Validated();
    c.fault(opt);
    Fresh(opt);
    EXPECT_EQ(Err(job_.Download(dir_, opts_)), c.want);
    EXPECT_EQ(Paused(), Pauses{});
    // Only the first ranged request is made; nothing is retried.
    EXPECT_EQ(Ranged().size(), 1u);
  }
}

TEST_F(ResumeTest, AnArchiveChangedDuringAPauseIsCaughtAndNothingIsMixed) {
  sandbox::ServeOptions opt = Validated();
  opt.drop_at = InEntry();
  opt.fault_times = sandbox::FaultTimes(1);
  Fresh(opt);
  job_.Download_content = {{"job1.stl", 0}};
  during_pause_ = [this] {
    // A new version of the same length, with validators of its own.
    std::string changed = *archive_;
    // Flipping one bit 10 bytes past the resume point keeps the length the same, so only the
    // validators reveal the change.
    changed[static_cast<size_t>(InEntry()) + 10] ^= 1;
    sandbox::ServeOptions now = Validated();
    now.etag = "\"b2\"";
    now.last_modified = "Tue, 15 Dec 2026 10:05:00 GMT";
    resource_->SetContent(std::make_shared<const std::string>(std::move(changed)));
    // Both validators change, so the old date sent in If-Range no longer matches.
    resource_->SetOptions(now);
  };
  EXPECT_EQ(Err(job_.Download(dir_, opts_)),
            "could not download file job1.stl: content has changed since first request");
  EXPECT_EQ(Paused(), Pauses{seconds(1)});
  EXPECT_EQ(FilesBelow(dir_), std::vector<std::string>{});
  auto ranged = Ranged();
  EXPECT_EQ(ranged.back().range, "bytes=" + std::to_string(InEntry()) + "-");
  EXPECT_EQ(ranged.back().if_range, kLastModified);
  // A 200 to a request starting past byte 0 is what JudgeRangeReply treats as changed content.
  EXPECT_EQ(ranged.back().status, 200);
}

TEST_F(ResumeTest, CancellingDuringAPauseEndsTheDownload) {
  sandbox::ServeOptions opt = Validated();
  // No fault count is set, so the drop would repeat; the cancel during the first pause stops it
  // first.
  opt.drop_at = InEntry();
  Fresh(opt);
  CancelSource cancel;
  opts_.ctx = cancel.context();
  during_pause_ = [&cancel] { cancel.Cancel(); };
  EXPECT_EQ(Err(job_.Download(dir_, opts_)), "could not download file job1.stl: context canceled");
  EXPECT_EQ(Paused(), Pauses{seconds(1)});
  // The tail and directory reads plus the dropped stream; no request follows the pause.
  EXPECT_EQ(Ranged().size(), 3u);  // no attempt after the pause
  EXPECT_EQ(FilesBelow(dir_), std::vector<std::string>{});
}

}  // namespace
}  // namespace quarrix
