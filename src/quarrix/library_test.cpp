// The library as its users meet it, against the sandbox service over
// loopback: each kind of failure produced for real and recognised without
// looking at its text, and one HTTP client shared between the API and the
// download host.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <functional>

#include <gtest/gtest.h>

#include "quarrix/client.h"
#include "quarrix/export_job.h"
#include "quarrix/rangehttp.h"
#include "sandbox/service.h"
#include "tests/support/fake_clock.h"
#include "tests/support/files.h"
#include "zip/writer.h"

namespace quarrix {
namespace {

const char kToken[] = "tok-kinds-41c9";

using testing::Noise;

ExportConfig AddressConfig(std::string address) {
  ExportConfig c;
  c.Address = std::move(address);
  c.Size = {100, 100};
  return c;
}

class LibraryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sandbox::ServiceOptions opt;
    opt.token = kToken;
    service_ = std::make_unique<sandbox::Service>(opt);
    ASSERT_TRUE(service_->Start());
    ASSERT_FALSE(dir_.path().empty());
    client_ = ClientWith(kToken);
  }

  std::unique_ptr<Client> ClientWith(const std::string& token,
                                     std::shared_ptr<http::Client> http = nullptr) {
    auto c = NewClient(std::move(http), token);
    c->BaseUrl = *Url::Parse(service_->api_url());
    return c;
  }

  // A finished job whose archive holds one stored entry, a.stl.
  ExportJob ArchiveJob(const std::string& data, const sandbox::JobFaults& faults = {}) {
    std::string id = service_->AddArchiveJob(zip::WriteArchive({{.name = "a.stl", .data = data, .method = 0}}),
                                             {{"a.stl", static_cast<int64_t>(data.size())}});
    EXPECT_TRUE(service_->SetJobFaults(id, faults));
    return Fetch(id);
  }

  // A job created on a service whose jobs take an hour: it stays pending
  // or running.
  Result<ExportJob> UnfinishedJob() {
    sandbox::ServiceOptions opt;
    opt.token = kToken;
    opt.done_after = std::chrono::hours(1);
    service_ = std::make_unique<sandbox::Service>(opt);
    if (!service_->Start()) return Fail(ErrorCode::kUnavailable, "the sandbox did not start");
    client_ = ClientWith(kToken);
    return client_->SimpleExport->CreateExport(Context::Background(), AddressConfig("Berlin"));
  }

  // A job the API creates, with `faults`, fetched once it is done.
  ExportJob CreatedJob(const sandbox::JobFaults& faults) {
    service_->SetNextJobFaults(faults);
    ExportConfig config;
    config.Center = Cord{{13.4, 52.52}};
    config.Size = {100, 100};
    auto made = client_->SimpleExport->CreateExport(Context::Background(), config);
    EXPECT_TRUE(made) << made.error().message();
    return made ? Fetch(made->Id) : ExportJob{};
  }

  ExportJob Fetch(const std::string& id) {
    auto got = client_->Export->GetExportJob(Context::Background(), id);
    EXPECT_TRUE(got) << got.error().message();
    return got ? *got : ExportJob{};
  }

  std::unique_ptr<sandbox::Service> service_;
  testing::ScratchDir dir_{"qx-library"};
  std::unique_ptr<Client> client_;
};

// A wait that takes no time: the sleeps only move a clock of the test's own.
WaitOptions InstantWait() {
  WaitOptions w;
  w.clock = std::make_shared<testing::FakeClock>();
  return w;
}

// Every failure a user meets, produced for real: recognised by its code,
// and by its shared error value or its status where it has one, without
// reading its text.
TEST_F(LibraryTest, EachKindOfFailureIsRecognisedWithoutItsText) {
  struct Case {
    const char* kind;
    std::function<Error()> produce;
    ErrorCode code;
    std::function<bool(const Error&)> is;  // empty: no shared value, no status
    std::string message;                   // the whole message, or its end after "..."
  };
  auto status_is = [](int code) { return [code](const Error& e) { return StatusCode(e) == code; }; };
  auto is = [](const Error& kind) { return [&kind](const Error& e) { return e.Is(kind); }; };
  auto failed = [](auto result) { return result ? Error("unexpectedly succeeded") : result.error(); };
  std::string existing = dir_.path() + "/taken.stl";
  std::ofstream(existing) << "mine";
  auto api_fault = [&](int status, std::string message) {
    service_->AddApiFaults({.kind = sandbox::ApiFault::Kind::kStatus, .status = status, .message = message});
    return failed(client_->Export->GetExportJob(Context::Background(), "job-0001"));
  };
  auto stalled_job = [&] {
    sandbox::JobFaults faults;
    faults.serve.stall_after = 30000;
    return ArchiveJob(Noise(70000), faults);
  };

  const Case cases[] = {
      {"not found",
       [&] { return failed(client_->Export->GetExportJob(Context::Background(), "job-9999")); },
       ErrorCode::kNotFound, status_is(404), "unexpected status code 404: export job not found"},
      {"bad token",
       [&] { return failed(ClientWith("wrong")->Export->GetExportJob(Context::Background(), "job-0001")); },
       ErrorCode::kUnauthenticated, status_is(401), "unexpected status code 401: invalid API token"},
      {"forbidden", [&] { return api_fault(403, "not yours"); }, ErrorCode::kPermissionDenied, status_is(403),
       "unexpected status code 403: not yours"},
      {"too many requests", [&] { return api_fault(429, "slow down"); }, ErrorCode::kResourceExhausted,
       status_is(429), "unexpected status code 429: slow down"},
      {"service down", [&] { return api_fault(503, "maintenance"); }, ErrorCode::kUnavailable, status_is(503),
       "unexpected status code 503: maintenance"},
      {"rate window",
       [&] {
         auto c = ClientWith(kToken);
         for (int i = 0; i < defaultRateLimit; ++i) (void)c->Export->GetExportJob(Context::Background(), "x");
         return failed(c->Export->GetExportJob(Context::Background(), "x"));
       },
       ErrorCode::kResourceExhausted, is(ErrRateLimit), "rate limit exceeded"},
      {"no service",
       [&] {
         auto c = ClientWith(kToken);
         c->BaseUrl = *Url::Parse("http://127.0.0.1:1/api/");
         return failed(c->Export->GetExportJob(Context::Background(), "job-0001"));
       },
       ErrorCode::kUnavailable, nullptr, "...Couldn't connect to server"},
      {"bad area",
       [&] {
         ExportConfig config;
         config.Center = Cord{{200, 52.52}};
         return failed(client_->SimpleExport->CreateExport(Context::Background(), config));
       },
       ErrorCode::kInvalidArgument, nullptr, "longitude must be between -180 and 180"},
      {"bad job id",
       [&] {
         ExportJob job = ArchiveJob("solid a\n");
         job.Id = "..";
         return failed(job.Download(dir_.path() + "/bad-id"));
       },
       ErrorCode::kInvalidArgument, nullptr, "invalid export job id \"..\""},
      {"unlisted file", [&] { return failed(ArchiveJob("solid a\n").ReadFile("b.stl")); }, ErrorCode::kNotFound,
       nullptr, "file b.stl not found in export job"},
      {"checksum",
       [&] { return failed(CreatedJob({.corrupt_crc = true}).Download(dir_.path() + "/crc")); },
       ErrorCode::kDataLoss, is(ErrChecksum), "...: zip: checksum error"},
      {"short entry",
       [&] {
         sandbox::JobFaults faults;
         faults.serve.short_by = 1000;
         DownloadOptions opts;
         opts.retry.attempts = 1;  // no resuming after the cut
         return failed(ArchiveJob(Noise(70000), faults).Download(dir_.path() + "/short", opts));
       },
       ErrorCode::kDataLoss, is(ErrUnexpectedEOF), "...unexpected EOF"},
      {"existing target",
       [&] { return failed(ArchiveJob("solid a\n").DownloadFile("a.stl", existing)); },
       ErrorCode::kAlreadyExists, is(ErrAlreadyExists),
       "could not download file a.stl: file " + existing + " already exists"},
      {"stall",
       [&] {
         DownloadOptions opts;
         opts.transport = http::NewTransport({.stall_timeout = std::chrono::milliseconds(300)});
         opts.retry.attempts = 1;  // no resuming after the stall
         return failed(stalled_job().Download(dir_.path() + "/stall", opts));
       },
       ErrorCode::kUnavailable, is(http::ErrStalled), "...for 300 ms"},
      {"cancellation",
       [&] {
         CancelSource cancel;
         cancel.Cancel();
         return failed(ArchiveJob("solid a\n").Download(dir_.path() + "/cancel", {.ctx = cancel.context()}));
       },
       ErrorCode::kCancelled, is(ErrCanceled), "...: context canceled"},
      {"download deadline",
       [&] {
         ExportJob job = stalled_job();
         DownloadOptions opts;
         opts.ctx = Context::WithTimeout(Context::Background(), std::chrono::milliseconds(300));
         return failed(job.Download(dir_.path() + "/deadline", opts));
       },
       ErrorCode::kDeadlineExceeded, is(ErrDeadlineExceeded), "...: context deadline exceeded"},
      {"wait deadline",
       [&] {
         auto made = client_->SimpleExport->CreateExport(Context::Background(), AddressConfig("x"));
         if (!made) return made.error();
         auto ctx = Context::WithTimeout(Context::Background(), std::chrono::milliseconds(200));
         return failed(client_->Export->WaitForExportJob(ctx, *made));  // would first sleep 3 s
       },
       ErrorCode::kDeadlineExceeded, is(ErrDeadlineExceeded), "context deadline exceeded"},
      {"busy download host",
       [&] {
         sandbox::JobFaults faults;
         faults.serve.range_status = 503;
         DownloadOptions opts;
         opts.retry.attempts = 1;
         return failed(ArchiveJob(Noise(70000), faults).Download(dir_.path() + "/busy", opts));
       },
       ErrorCode::kUnavailable, is(rangehttp::ErrRangeRequestsNotSupported),
       "...range requests are not supported by the remote server"},
      {"changed archive",
       [&] { return failed(CreatedJob({.change_after_first = true}).Download(dir_.path() + "/changed")); },
       ErrorCode::kFailedPrecondition, is(rangehttp::ErrContentHasChanged),
       "...content has changed since first request"},
      {"job failed",
       [&] {
         service_->SetNextJobFaults({.fail = true});
         auto made = client_->SimpleExport->CreateExport(Context::Background(), AddressConfig("x"));
         if (!made) return made.error();
         return failed(client_->Export->WaitForExportJob(Context::Background(), *made, InstantWait()));
       },
       ErrorCode::kAborted, is(ErrJobFailed), "export job failed"},
  };
  const Error* kinds[] = {&ErrRateLimit,        &ErrChecksum,   &ErrAlreadyExists,
                          &http::ErrStalled,    &ErrCanceled,   &ErrDeadlineExceeded,
                          &ErrUnexpectedEOF,    &rangehttp::ErrContentHasChanged,
                          &rangehttp::ErrRangeRequestsNotSupported,
                          &ErrJobFailed,        &ErrTimeout};
  for (const auto& k : cases) {
    Error err = k.produce();
    EXPECT_EQ(err.code(), k.code) << k.kind << ": " << ErrorCodeName(err.code()) << ": " << err.message();
    if (k.is) {
      EXPECT_TRUE(k.is(err)) << k.kind << ": " << err.message();
    }
    if (k.message.starts_with("...")) {
      EXPECT_TRUE(err.message().ends_with(k.message.substr(3))) << k.kind << ": " << err.message();
    } else {
      EXPECT_EQ(err.message(), k.message) << k.kind;
    }
    // No error is of another kind than its own.
    int kinds_matched = 0;
    for (const Error* kind : kinds) kinds_matched += err.Is(*kind);
    EXPECT_EQ(kinds_matched + (StatusCode(err) != 0), k.is ? 1 : 0) << k.kind << ": " << err.message();
  }
}

// The API client's own transport, the one that adds the token, serving the
// downloads: the token reaches the API alone, also when the archive lies on
// the API's own scheme, host and port, which the token is for. The archives
// are on 127.0.0.1; the API is reached as localhost (another host), then as
// 127.0.0.1. (Redirects to another place: TokenScopeTest.)
TEST_F(LibraryTest, TheApiClientsTransportServingDownloadsGivesTheTokenToTheApiAlone) {
  for (std::string api_host : {"localhost", "127.0.0.1"}) {
    SCOPED_TRACE(api_host);
    auto shared = std::make_shared<http::Client>();
    client_ = ClientWith(kToken, shared);
    client_->BaseUrl = *Url::Parse("http://" + api_host + ":" + std::to_string(service_->port()) + "/api/");
    ExportJob job = ArchiveJob(Noise(5000));
    ASSERT_TRUE(job.IsDone());
    ASSERT_EQ(job.Download_url.host(), "127.0.0.1");
    ASSERT_TRUE(job.Download(dir_.path() + "/shared-" + api_host, {.transport = shared->transport}));
    auto file = job.ReadFile("a.stl", {.transport = shared->transport});
    ASSERT_TRUE(file) << file.error().message();
    char buf[8192];
    auto n = ReadFull(**file, buf);
    ASSERT_TRUE(n) << n.error().message();
    EXPECT_EQ(*n, 5000u);

    auto stats = service_->DownloadStats(job.Id);
    ASSERT_TRUE(stats);
    EXPECT_GE(stats->plain_requests, 2);
    EXPECT_GE(stats->range_requests, 2);
    EXPECT_EQ(stats->authorized_requests, 0);
  }
  auto log = service_->ApiLog();
  ASSERT_FALSE(log.empty());
  for (const auto& rec : log) EXPECT_EQ(rec.request.Header("Authorization"), std::string("Bearer ") + kToken);
}

// The schedule of the wait, on a clock that moves only when it sleeps: a
// job still running at every poll ends the wait after the 23rd poll.
TEST_F(LibraryTest, WaitForExportJobKeepsItsScheduleOnAnInjectedClock) {
  auto clock = std::make_shared<testing::FakeClock>();
  auto start = clock->Now();
  std::vector<std::string> seen;
  auto slept = [&] {
    std::vector<int> s;
    for (auto d : clock->sleeps()) s.push_back(static_cast<int>(std::chrono::duration_cast<std::chrono::seconds>(d).count()));
    return s;
  };
  WaitOptions w;
  w.clock = clock;
  w.polled = [&](const ExportJob& j) { seen.push_back(j.Status); };

  // The sandbox's jobs finish after an hour here: they stay pending or running.
  auto made = UnfinishedJob();
  ASSERT_TRUE(made) << made.error().message();

  auto waited = client_->Export->WaitForExportJob(Context::Background(), *made, w);
  ASSERT_FALSE(waited);
  EXPECT_EQ(waited.error(), ErrTimeout);
  EXPECT_EQ(waited.error().message(), "timeout");
  EXPECT_EQ(waited.error().code(), ErrorCode::kDeadlineExceeded);
  std::vector<int> want;
  for (int s = 3; s <= 25; ++s) want.push_back(s);
  EXPECT_EQ(slept(), want);
  EXPECT_EQ(clock->Now() - start, std::chrono::seconds(322));  // k(k+5)/2 for k = 23
  EXPECT_EQ(seen.size(), 23u);

  // Cancelled while sleeping: the context's error, and no poll after it.
  CancelSource cancel;
  clock = std::make_shared<testing::FakeClock>();
  seen.clear();
  clock->on_sleep = [&](auto) {
    if (clock->sleeps().size() == 1) cancel.Cancel();
  };
  w.clock = clock;
  waited = client_->Export->WaitForExportJob(cancel.context(), *made, w);
  ASSERT_FALSE(waited);
  EXPECT_EQ(waited.error(), ErrCanceled);
  EXPECT_EQ(slept(), (std::vector<int>{3, 4}));
  EXPECT_EQ(seen.size(), 1u);
}

// Intervals and limits beyond the clock's range: the first sleep is as long
// as the clock holds, not a wrapped-around one that polls at once, and a
// limit of seconds::max() never ends the wait.
TEST_F(LibraryTest, WaitForExportJobTakesHugeDurationsAsTheLongest) {
  auto made = UnfinishedJob();
  ASSERT_TRUE(made) << made.error().message();
  int polls = 0;
  WaitOptions w;
  w.polled = [&](const ExportJob&) { ++polls; };

  // On the real clock: no poll before the context ends.
  w.first_interval = std::chrono::seconds(1LL << 40);
  auto ctx = Context::WithTimeout(Context::Background(), std::chrono::milliseconds(200));
  auto waited = client_->Export->WaitForExportJob(ctx, *made, w);
  ASSERT_FALSE(waited);
  EXPECT_EQ(waited.error(), ErrDeadlineExceeded);
  EXPECT_EQ(polls, 0);

  // On a fake clock: one sleep to the clock's end, one poll, and the limit
  // has passed.
  auto clock = std::make_shared<testing::FakeClock>();
  w.clock = clock;
  waited = client_->Export->WaitForExportJob(Context::Background(), *made, w);
  ASSERT_FALSE(waited);
  EXPECT_EQ(waited.error(), ErrTimeout);
  EXPECT_EQ(clock->sleeps(), std::vector<testing::FakeClock::Duration>{testing::FakeClock::Duration::max()});
  EXPECT_EQ(polls, 1);

  // A limit of seconds::max() and an increment of seconds::max(): the wait
  // goes on, with the longest sleeps, until its context ends.
  clock = std::make_shared<testing::FakeClock>();
  CancelSource cancel;
  clock->on_sleep = [&](auto) {
    if (clock->sleeps().size() == 3) cancel.Cancel();
  };
  w.clock = clock;
  w.first_interval = std::chrono::seconds(3);
  w.increment = std::chrono::seconds::max();
  w.limit = std::chrono::seconds::max();
  polls = 0;
  waited = client_->Export->WaitForExportJob(cancel.context(), *made, w);
  ASSERT_FALSE(waited);
  EXPECT_EQ(waited.error(), ErrCanceled);
  const auto kLongest = testing::FakeClock::Duration::max();
  EXPECT_EQ(clock->sleeps(), (std::vector<testing::FakeClock::Duration>{std::chrono::seconds(3), kLongest, kLongest, kLongest}));
  EXPECT_EQ(polls, 3);
}

}  // namespace
}  // namespace quarrix
