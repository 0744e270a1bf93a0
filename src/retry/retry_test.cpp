// Range replies as real hosts send them, read through the range reader and
// the resuming reader in front of it: honest pieces are read on at once,
// a reply short of its own end is a failure tried again, a weak ETag
// guards the reads without If-Range, and a host that asks for too long a
// pause says so. Pauses go through a fake clock, Retry-After dates are
// measured from a fixed time of day; requests are counted in the server's
// log.
#include "retry/resuming_reader.h"

#include <functional>

#include <gtest/gtest.h>

#include "sandbox/http_server.h"
#include "sandbox/serve_content.h"
#include "tests/support/fake_clock.h"

namespace quarrix::retry {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using Pauses = std::vector<milliseconds>;

// The time of day the readers see: Tue, 15 Dec 2026 10:00:00 GMT.
const auto kToday = std::chrono::system_clock::from_time_t(1797328800);

std::string Pattern(size_t n, int seed = 0) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 7 + i / 251 + static_cast<size_t>(seed)) & 0xFF);
  return s;
}

class PiecesTest : public ::testing::Test {
 public:  // the table's rows change the resource
  // A fresh resource of `size` bytes served under `opt`, and a resuming
  // reader over the reply to its plain GET.
  void Open(size_t size, const sandbox::ServeOptions& opt, const Policy& policy = {}) {
    reader_.reset();
    server_.reset();
    content_ = std::make_shared<const std::string>(Pattern(size));
    resource_ = std::make_unique<sandbox::Resource>(content_, opt);
    server_ = std::make_unique<sandbox::Server>(
        [this](const sandbox::Request& r, sandbox::Conn& c) { resource_->Serve(r, c); });
    ASSERT_TRUE(server_->Start());
    auto client = std::make_shared<http::Client>();
    auto req = http::NewRequest("GET", server_->url() + "/r");
    auto res = client->Do(*req);
    ASSERT_TRUE(res) << res.error().message();
    ASSERT_EQ((*res)->status_code, 200);
    std::shared_ptr<rangehttp::HttpReadSeeker> range = rangehttp::NewHttpReadSeeker(std::move(*res), client);
    clock_ = std::make_shared<testing::FakeClock>();
    notices_.clear();
    Options o;
    o.policy = policy;
    o.clock = clock_;
    o.notice = [this](const Notice& n) { notices_.push_back(n); };
    o.wall_clock = [] { return kToday; };
    reader_ = std::make_unique<ResumingReader>(range, o);
  }

  // What the ZIP reader does first: the last 1024 bytes, then everything
  // from offset 1000 on (a move back). The first failure, or success.
  Status ReadAsTheArchiveIs() {
    int64_t size = static_cast<int64_t>(content_->size());
    for (int64_t off : {size - 1024, int64_t{1000}}) {
      std::string buf(static_cast<size_t>(size - off), '\0');
      QUARRIX_ASSIGN_OR_RETURN(size_t n, reader_->ReadAt(buf, off));
      EXPECT_EQ(n, buf.size());
      EXPECT_TRUE(buf == content_->substr(static_cast<size_t>(off))) << off;
    }
    return Ok();
  }

  std::vector<sandbox::RequestRecord> Ranged() const {
    std::vector<sandbox::RequestRecord> out;
    for (const auto& rec : resource_->stats().log) {
      if (!rec.range.empty()) out.push_back(rec);
    }
    return out;
  }
  Pauses Paused() const {
    Pauses out;
    for (auto d : clock_->sleeps()) out.push_back(std::chrono::duration_cast<milliseconds>(d));
    return out;
  }

  std::shared_ptr<const std::string> content_;
  std::unique_ptr<sandbox::Resource> resource_;
  std::unique_ptr<sandbox::Server> server_;
  std::shared_ptr<testing::FakeClock> clock_;
  std::vector<Notice> notices_;
  std::unique_ptr<ResumingReader> reader_;
};

// Range requests that reading as the archive is read costs when every
// reply holds at most `piece` bytes.
size_t RequestsInPieces(int64_t size, int64_t piece) {
  auto pieces = [piece](int64_t n) { return static_cast<size_t>((n + piece - 1) / piece); };
  return pieces(1024) + pieces(size - 1000);
}

TEST_F(PiecesTest, RangeRepliesAsHostsSendThem) {
  struct Row {
    std::string name;
    size_t size;
    std::function<void(sandbox::ServeOptions&)> serve;
    std::string err;      // empty: every byte read, as it is
    const Error* kind;    // what the error is, when there is one
    size_t ranged;        // range requests sent
    Pauses pauses;
    std::function<void(PiecesTest&)> after_open = nullptr;  // what happens to the resource then
  };
  const std::string not_supported = "range requests are not supported by the remote server";
  const Row rows[] = {
      // A piece per request: what a few requests may cost, then the host is
      // taken for one that does not serve ranges.
      {"pieces of 1 byte", 200000, [](auto& o) { o.range_piece = 1; },
       not_supported + ": it answers in pieces of 1 byte on average, fewer than 4096",
       &rangehttp::ErrRangeRequestsNotSupported, rangehttp::freeShortPieces + 1, {}},
      {"pieces of 5,000 bytes", 200000, [](auto& o) { o.range_piece = 5000; }, "", nullptr,
       RequestsInPieces(200000, 5000), {}},
      {"pieces of 1 MiB", 3 << 20, [](auto& o) { o.range_piece = 1 << 20; }, "", nullptr,
       RequestsInPieces(3 << 20, 1 << 20), {}},
      // It ends, without a fault of the connection, before its Content-Range
      // says: tried again where it stopped, after the first pause.
      {"a piece short of its own Content-Range, once", 200000,
       [](auto& o) { o.range_body_short_by = 100, o.fault_times = sandbox::FaultTimes(1); }, "", nullptr, 3,
       {seconds(1)}},
      {"pieces short of their own Content-Range", 200000, [](auto& o) { o.range_body_short_by = 100; },
       "unexpected EOF", &ErrUnexpectedEOF, 5, {seconds(1), seconds(2), seconds(4), seconds(8)}},
      {"a weak ETag alone", 200000, [](auto& o) { o.last_modified.clear(), o.etag = "W/\"v1\""; }, "", nullptr,
       2, {}},
      {"a weak ETag alone, in pieces", 200000,
       [](auto& o) { o.last_modified.clear(), o.etag = "W/\"v1\"", o.range_piece = 5000; }, "", nullptr,
       RequestsInPieces(200000, 5000), {}},
      {"a weak ETag alone, the resource changed", 200000, [](auto& o) { o.last_modified.clear(), o.etag = "W/\"v1\""; },
       "content has changed since first request", &rangehttp::ErrContentHasChanged, 1, {},
       [](PiecesTest& t) {
         auto opt = t.resource_->options();
         opt.etag = "W/\"v2\"";
         t.resource_->SetContent(std::make_shared<const std::string>(Pattern(200000, 1)));
         t.resource_->SetOptions(opt);
       }},
      // Cut inside the second read; while it waits to resume, the host's tag
      // changes and its bytes do not. If-Range goes by date, which still
      // matches: the tag of the part that resumes the read tells the change.
      {"a dropped read resumed under another strong ETag", 200000,
       [](auto& o) { o.drop_at = 2000, o.fault_times = sandbox::FaultTimes(1); },
       "content has changed since first request", &rangehttp::ErrContentHasChanged, 3, {seconds(1)},
       [](PiecesTest& t) {
         t.clock_->on_sleep = [&t](auto) {
           auto opt = t.resource_->options();
           opt.etag = "\"v2\"";
           t.resource_->SetOptions(opt);
         };
       }},
      {"Retry-After of 61 s", 200000, [](auto& o) { o.range_status = 503, o.retry_after = "61"; },
       "download host asked to retry after 61 s", &rangehttp::ErrRangeRequestsNotSupported, 1, {}},
      {"Retry-After of 60 s, once", 200000,
       [](auto& o) { o.range_status = 429, o.retry_after = "60", o.fault_times = sandbox::FaultTimes(1); }, "",
       nullptr, 3, {seconds(60)}},
      {"Retry-After a date 45 s ahead, once", 200000,
       [](auto& o) {
         o.range_status = 503, o.retry_after = "Tue, 15 Dec 2026 10:00:45 GMT", o.fault_times = sandbox::FaultTimes(1);
       },
       "", nullptr, 3, {seconds(45)}},
      {"Retry-After a year ahead", 200000,
       [](auto& o) { o.range_status = 503, o.retry_after = "Wed, 15 Dec 2027 10:00:00 GMT"; },
       "download host asked to retry after 31536000 s", &rangehttp::ErrRangeRequestsNotSupported, 1, {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    sandbox::ServeOptions opt;
    opt.etag = "\"v1\"";
    opt.last_modified = "Tue, 15 Dec 2026 10:00:00 GMT";
    row.serve(opt);
    Open(row.size, opt);
    if (row.after_open) row.after_open(*this);
    Status st = ReadAsTheArchiveIs();
    if (row.err.empty()) {
      EXPECT_TRUE(st) << st.error().message();
    } else {
      ASSERT_FALSE(st);
      EXPECT_EQ(st.error().message(), row.err);
      EXPECT_TRUE(st.error().Is(*row.kind));
    }
    auto ranged = Ranged();
    EXPECT_EQ(ranged.size(), row.ranged);
    EXPECT_EQ(Paused(), row.pauses);
    EXPECT_EQ(notices_.size(), row.pauses.size());
    // Only a strong validator goes as If-Range.
    for (const auto& r : ranged) EXPECT_EQ(r.if_range, opt.etag.starts_with("W/") ? "" : opt.last_modified);
  }
}

// Pauses of any length, negative ones included: the doubling stops at the
// longest duration, the sleep at the longest the clock holds, and a pause
// below zero is none.
TEST_F(PiecesTest, PausesBeyondTheClocksRangeSaturate) {
  using Steady = std::chrono::steady_clock::duration;
  struct Row {
    const char* name;
    milliseconds first, longest;
    std::vector<milliseconds> told;  // in the notices
    std::vector<Steady> slept;       // on the clock
  };
  const milliseconds kMax = milliseconds::max();
  const Row rows[] = {
      {"the longest pause there is", kMax, kMax, {kMax, kMax}, {Steady::max(), Steady::max()}},
      {"2^40 s, doubled", std::chrono::duration_cast<milliseconds>(seconds(1LL << 40)), kMax,
       {std::chrono::duration_cast<milliseconds>(seconds(1LL << 40)),
        std::chrono::duration_cast<milliseconds>(seconds(1LL << 41))},
       {Steady::max(), Steady::max()}},
      {"a negative first pause", milliseconds(-5000), seconds(60), {milliseconds(0), milliseconds(0)},
       {Steady::zero(), Steady::zero()}},
      {"a negative longest pause", seconds(1), milliseconds::min(), {milliseconds(0), milliseconds(0)},
       {Steady::zero(), Steady::zero()}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    sandbox::ServeOptions opt;
    opt.range_body_short_by = 100;
    opt.fault_times = sandbox::FaultTimes(2);
    Policy policy;
    policy.first_pause = row.first;
    policy.longest_pause = row.longest;
    Open(200000, opt, policy);
    EXPECT_TRUE(ReadAsTheArchiveIs());
    std::vector<milliseconds> told;
    for (const auto& n : notices_) told.push_back(n.pause);
    EXPECT_EQ(told, row.told);
    EXPECT_EQ(clock_->sleeps(), row.slept);
  }
}

TEST(ParseRetryAfter, SecondsAndDates) {
  auto now = std::chrono::system_clock::from_time_t(784111777);  // Sun, 06 Nov 1994 08:49:37 GMT
  struct Case {
    const char* value;
    std::optional<seconds> want;
  };
  const Case cases[] = {
      {"0", seconds(0)},
      {" 120 ", seconds(120)},
      {"12345678901234567890", seconds(999999999)},
      {"Sun, 06 Nov 1994 08:50:07 GMT", seconds(30)},
      {"Sun, 06 Nov 1994 08:49:00 GMT", seconds(0)},
      // Beyond what the system clock's unit holds: as long as nine digits.
      {"Fri, 31 Dec 9999 23:59:59 GMT", seconds(999999999)},
      {"Thu, 01 Jan 1970 00:00:00 GMT", seconds(0)},
      {"", std::nullopt},
      {"-5", std::nullopt},
      {"1.5", std::nullopt},
      {"soon", std::nullopt},
      {"Sun, 06 Nov 1994 08:50:07 GMT junk", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseRetryAfter(c.value, now), c.want) << c.value;
  EXPECT_EQ(ParseRetryAfter(std::string("Sun, 06 Nov 1994 08:50:07 GMT\0junk", 34), now), std::nullopt);
}

}  // namespace
}  // namespace quarrix::retry
