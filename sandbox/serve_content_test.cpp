/*
 * Tests ServeContent end to end through a Resource behind a real Server, using raw sockets so that
 * status, headers, body, completeness and connection closing can all be checked. The fixture
 * serves a 20-byte resource with a strong ETag and a Last-Modified date. Each test changes options
 * or content through the Resource's setters before it sends requests, because Serve copies them
 * afresh for each request. Tables cover ranges, validators, status faults and body faults;
 * separate tests cover counted faults, stalling, pacing, counters, content swaps, file-backed
 * content and curl as a client.
 */
#include "sandbox/serve_content.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <future>
#include <random>

#include "sandbox/raw_client.h"

namespace sandbox {
namespace {

using testing::RawConn;
using testing::RawResponse;
using namespace std::chrono_literals;

constexpr const char* kTag = "\"v1\"";
constexpr const char* kDate = "Wed, 21 Oct 2015 07:28:00 GMT";
// Twenty bytes, so a whole body has Content-Length 20 and every Content-Range total reads /20.
const std::string kData = "0123456789abcdefghij";

class ServeContentTest : public ::testing::Test {
 protected:
  ServeContentTest()
      : res_(std::make_shared<const std::string>(kData), Validated()) {
    // The handler captures this; server_ is declared after res_, so it is destroyed first and no
    // request can reach a destroyed resource.
    server_ = std::make_unique<Server>(
        [this](const Request& r, Conn& c) { res_.Serve(r, c); });
    EXPECT_TRUE(server_->Start().has_value());
  }
  static ServeOptions Validated() {
    ServeOptions o;
    o.etag = kTag;
    o.last_modified = kDate;
    return o;
  }
  RawConn Dial() { return std::move(*RawConn::Dial(server_->port())); }
  // One request with `headers` on a fresh connection.
  RawResponse Get(const std::string& headers, const std::string& method = "GET") {
    RawConn c = Dial();
    EXPECT_TRUE(c.Send(method + " /f HTTP/1.1\r\nHost: t\r\n" + headers + "\r\n"));
    // A HEAD reply carries a length but no body, so the reader is told which kind to expect.
    auto r = c.ReadResponse(method == "HEAD");
    EXPECT_TRUE(r.has_value());
    // A failed read yields an empty response, so later expectations fail instead of crashing.
    return r.value_or(RawResponse{});
  }
  void Set(const ServeOptions& o) { res_.SetOptions(o); }

  Resource res_;
  std::unique_ptr<Server> server_;
};

// Multiple ranges are ignored and answered 200, and a stale If-Range skips range resolution
// entirely, so even a range past the end gets the whole resource.
TEST_F(ServeContentTest, RangesValidatorsAndHead) {
  struct Case {
    std::string method, headers;
    int status;
    std::string body, content_range;
  } cases[] = {
      {"GET", "", 200, kData, ""},
      {"GET", "Range: bytes=5-\r\n", 206, kData.substr(5), "bytes 5-19/20"},
      {"GET", "Range: bytes=0-\r\n", 206, kData, "bytes 0-19/20"},
      {"GET", "Range: bytes=5-9\r\n", 206, "56789", "bytes 5-9/20"},
      {"GET", "Range: bytes=-3\r\n", 206, "hij", "bytes 17-19/20"},
      {"GET", "Range: bytes=19-\r\n", 206, "j", "bytes 19-19/20"},
      {"GET", "Range: bytes=20-\r\n", 416, "", "bytes */20"},
      {"GET", "Range: bytes=0-1,4-5\r\n", 200, kData, ""},
      {"GET", "Range: bytes=5-\r\nIf-Range: \"v1\"\r\n", 206, kData.substr(5), "bytes 5-19/20"},
      {"GET", "Range: bytes=5-\r\nIf-Range: \"v0\"\r\n", 200, kData, ""},
      {"GET", "Range: bytes=5-\r\nIf-Range: W/\"v1\"\r\n", 200, kData, ""},
      {"GET", "Range: bytes=5-\r\nIf-Range: " + std::string(kDate) + "\r\n", 206,
       kData.substr(5), "bytes 5-19/20"},
      {"GET", "Range: bytes=5-\r\nIf-Range: Thu, 22 Oct 2015 07:28:00 GMT\r\n", 200, kData, ""},
      // A changed resource answers a stale If-Range with itself, not a 416.
      {"GET", "Range: bytes=50-\r\nIf-Range: \"v0\"\r\n", 200, kData, ""},
      {"HEAD", "", 200, "", ""},
      {"HEAD", "Range: bytes=5-\r\n", 206, "", "bytes 5-19/20"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method + " " + c.headers);
    RawResponse r = Get(c.headers, c.method);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.body, c.body);
    EXPECT_EQ(r.Header("Content-Range"), c.content_range);
    EXPECT_EQ(r.Header("ETag"), kTag);
    EXPECT_EQ(r.Header("Last-Modified"), kDate);
    // A 416 reply carries only Content-Range, Content-Length and the validators, so the remaining
    // checks do not apply to it.
    if (c.status == 416) continue;
    EXPECT_EQ(r.Header("Accept-Ranges"), "bytes");
    // HEAD advertises what a GET would send: 20 for the whole resource, or 15 for its only range
    // case, bytes=5- (20 - 5).
    size_t len = c.method == "HEAD" && c.status == 200 ? 20 : c.method == "HEAD" ? 15 : c.body.size();
    EXPECT_EQ(r.Header("Content-Length"), std::to_string(len));
  }
  EXPECT_EQ(Get("", "POST").status, 405);
}

TEST_F(ServeContentTest, NoValidatorsMeansNoHeadersAndNoIfRangeMatch) {
  // Without validators nothing can match, so even the old tag in If-Range brings back the whole
  // resource.
  Set(ServeOptions{});
  RawResponse r = Get("Range: bytes=5-\r\nIf-Range: \"v1\"\r\n");
  EXPECT_EQ(r.status, 200);
  EXPECT_FALSE(r.HasHeader("ETag"));
  EXPECT_FALSE(r.HasHeader("Last-Modified"));
}

TEST_F(ServeContentTest, StatusFaults) {
  struct Case {
    const char* name;
    ServeOptions opt;
    bool ranged;
    int status;
    std::string body, content_range;
  } cases[] = {
      {"ignore_range", {.ignore_range = true}, true, 200, kData, ""},
      {"range_status on range", {.range_status = 500}, true, 500, "", ""},
      {"range_status on plain", {.range_status = 500}, false, 200, kData, ""},
      {"first_status on plain", {.first_status = 404}, false, 404, "", ""},
      {"first_status on range", {.first_status = 404}, true, 206, kData.substr(5), "bytes 5-19/20"},
      {"first_status 206", {.first_status = 206}, false, 206, kData, "bytes 0-19/20"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Set(c.opt);
    RawResponse r = Get(c.ranged ? "Range: bytes=5-\r\n" : "");
    EXPECT_EQ(r.status, c.status);
    // A fault reply's body is FaultReply's status text, so bodies are compared only for success
    // statuses.
    if (c.status < 300) {
      EXPECT_EQ(r.body, c.body);
    }
    EXPECT_EQ(r.Header("Content-Range"), c.content_range);
    EXPECT_TRUE(r.complete);
  }
  Set({.ignore_range = true});
  // Accept-Ranges is left out once ranges are ignored.
  EXPECT_FALSE(Get("").HasHeader("Accept-Ranges"));
}

// Each reply still says 200, and every case except no_content_length declares length 20 while the
// body is cut; short_by 50 leaves max(0, 20 - 50) = 0 bytes.
TEST_F(ServeContentTest, BodyFaults) {
  struct Case {
    const char* name;
    ServeOptions opt;
    std::string body;
    bool has_length;
  } cases[] = {
      {"no_content_length", {.no_content_length = true}, kData, false},
      {"drop_after", {.drop_after = 7}, kData.substr(0, 7), true},
      {"drop_after 0", {.drop_after = 0}, "", true},
      {"short_by", {.short_by = 3}, kData.substr(0, 17), true},
      {"short_by everything", {.short_by = 50}, "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Set(c.opt);
    RawConn conn = Dial();
    ASSERT_TRUE(conn.Send("GET /f HTTP/1.1\r\n\r\n"));
    auto r = conn.ReadResponse();
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(r->body, c.body);
    EXPECT_EQ(r->HasHeader("Content-Length"), c.has_length);
    if (c.has_length) {
      EXPECT_EQ(r->Header("Content-Length"), "20");
    }
    // Every case must end with the server closing the connection.
    EXPECT_TRUE(conn.PeerClosed(5s));
  }
}

TEST_F(ServeContentTest, FaultsApplyToRangeRepliesToo) {
  Set({.drop_after = 4});
  // drop_after counts body bytes, not resource offsets, so this range starting at 'a' delivers
  // "abcd" before the drop.
  RawResponse r = Get("Range: bytes=10-\r\n");
  EXPECT_EQ(r.status, 206);
  EXPECT_EQ(r.body, "abcd");
  EXPECT_FALSE(r.complete);
}

TEST_F(ServeContentTest, DropAtAnOffsetOfTheResource) {
  // PlanBody cuts at drop_at - offset when the body starts at or before 12: a range from 10 stops
  // after 2 bytes, one from 12 after 0, and one from 13 starts past the cut and is sent whole.
  Set({.drop_at = 12});
  RawResponse plain = Get("");
  EXPECT_EQ(plain.body, kData.substr(0, 12));
  EXPECT_FALSE(plain.complete);
  RawResponse from10 = Get("Range: bytes=10-\r\n");
  EXPECT_EQ(from10.body, kData.substr(10, 2));
  EXPECT_FALSE(from10.complete);
  RawResponse at12 = Get("Range: bytes=12-\r\n");
  EXPECT_EQ(at12.body, "");
  EXPECT_FALSE(at12.complete);
  RawResponse past = Get("Range: bytes=13-\r\n");  // begins beyond it: whole
  EXPECT_EQ(past.body, kData.substr(13));
  EXPECT_TRUE(past.complete);
}

// A counted fault spoils that many range replies, shared by every copy of
// the options, and leaves plain replies whole.
TEST_F(ServeContentTest, CountedFaultsSpoilRangeRepliesOnly) {
  // With a count of 1, the plain reply stays whole and spends nothing, the first range reply
  // spends the count and is cut, and the next range reply is whole.
  ServeOptions drop{.drop_at = 12, .fault_times = FaultTimes(1)};
  Set(drop);
  EXPECT_TRUE(Get("").complete);
  EXPECT_FALSE(FaultsSpent(drop));
  EXPECT_FALSE(Get("Range: bytes=10-\r\n").complete);
  EXPECT_TRUE(FaultsSpent(drop));
  EXPECT_EQ(Get("Range: bytes=10-\r\n").body, kData.substr(10));

  // range_status spends the count as well: two 503 replies with Retry-After, then a normal 206.
  Set({.range_status = 503, .retry_after = "3", .fault_times = FaultTimes(2)});
  for (int i = 0; i < 2; ++i) {
    RawResponse busy = Get("Range: bytes=5-\r\n");
    EXPECT_EQ(busy.status, 503);
    EXPECT_EQ(busy.Header("Retry-After"), "3");
  }
  RawResponse then = Get("Range: bytes=5-\r\n");
  EXPECT_EQ(then.status, 206);
  EXPECT_FALSE(then.HasHeader("Retry-After"));
}

TEST_F(ServeContentTest, StallKeepsTheConnectionOpenUntilStop) {
  // After five body bytes the server waits for the connection to go away, and here Server::Stop is
  // what ends it, within the 20 s limit.
  Set({.stall_after = 5});
  RawConn conn = Dial();
  ASSERT_TRUE(conn.Send("GET /f HTTP/1.1\r\n\r\n"));
  // Head and five bytes, then nothing while the connection stays open.
  std::string got = conn.ReadUpTo(1000, 300ms);
  EXPECT_TRUE(got.ends_with("\r\n\r\n01234")) << got;
  EXPECT_FALSE(conn.PeerClosed(100ms));
  auto stopped = std::async(std::launch::async, [this] { server_->Stop(); });
  ASSERT_EQ(stopped.wait_for(20s), std::future_status::ready);
  EXPECT_TRUE(conn.PeerClosed(1s));
}

TEST_F(ServeContentTest, PacedBodyIsCompleteAndStopInterruptsIt) {
  // At 400 bytes/s the chunk is 400 / 20 = 20 bytes, so the 10-byte range goes in one write, after
  // which Pace waits about 25 ms.
  Set({.rate_bytes_per_sec = 400});
  RawResponse r = Get("Range: bytes=10-\r\n");
  EXPECT_EQ(r.body, kData.substr(10));
  auto big = std::make_shared<const std::string>(1 << 20, 'z');
  res_.SetContent(big);
  // At 100 bytes/s a 1 MiB body would take about three hours, so the test waits only for the first
  // byte and then checks that Stop breaks the paced wait.
  Set({.rate_bytes_per_sec = 100});
  RawConn conn = Dial();
  ASSERT_TRUE(conn.Send("GET /f HTTP/1.1\r\n\r\n"));
  ASSERT_FALSE(conn.ReadUpTo(1, 10s).empty());
  auto stopped = std::async(std::launch::async, [this] { server_->Stop(); });
  ASSERT_EQ(stopped.wait_for(20s), std::future_status::ready);
}

TEST_F(ServeContentTest, CountersAndRequestLog) {
  RawConn conn = Dial();
  // Three pipelined requests on one connection: a plain one with Authorization, a range from 15
  // with a matching If-Range, and a HEAD whose range starts past the end.
  ASSERT_TRUE(conn.Send("GET /f HTTP/1.1\r\nHost: a:1\r\nAuthorization: Bearer x\r\n\r\n"
                        "GET /f HTTP/1.1\r\nHost: b:2\r\nRange: bytes=15-\r\nIf-Range: \"v1\"\r\n\r\n"
                        "HEAD /f HTTP/1.1\r\nRange: bytes=30-\r\n\r\n"));
  ASSERT_TRUE(conn.ReadResponse().has_value());
  ASSERT_TRUE(conn.ReadResponse().has_value());
  ASSERT_TRUE(conn.ReadResponse(true).has_value());
  ServeStats s = res_.stats();
  EXPECT_EQ(s.plain_requests, 1);
  // The HEAD answered 416 still counts as a range request, because Record sorts requests by the
  // Range header alone.
  EXPECT_EQ(s.range_requests, 2);
  EXPECT_EQ(s.authorized_requests, 1);
  // The whole 20-byte body plus bytes 15-19; the 416 sends no body.
  EXPECT_EQ(s.body_bytes, 20 + 5);
  ASSERT_EQ(s.log.size(), 3u);
  EXPECT_EQ(s.log[0].host, "a:1");
  EXPECT_TRUE(s.log[0].authorization);
  EXPECT_EQ(s.log[0].status, 200);
  EXPECT_EQ(s.log[1].range, "bytes=15-");
  EXPECT_EQ(s.log[1].if_range, kTag);
  EXPECT_EQ(s.log[1].status, 206);
  EXPECT_EQ(s.log[2].method, "HEAD");
  EXPECT_EQ(s.log[2].status, 416);
  res_.ResetStats();
  EXPECT_EQ(res_.stats().plain_requests, 0);
  EXPECT_EQ(res_.stats().body_bytes, 0);
}

TEST_F(ServeContentTest, SwappedContentFailsTheOldValidator) {
  // The new ETag makes the old "v1" in If-Range fail, so the whole 7-byte string comes back
  // instead of bytes from offset 3.
  res_.SetContent(std::make_shared<const std::string>("changed"));
  ServeOptions o = Validated();
  o.etag = "\"v2\"";
  Set(o);
  RawResponse r = Get("Range: bytes=3-\r\nIf-Range: \"v1\"\r\n");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "changed");
  EXPECT_EQ(r.Header("ETag"), "\"v2\"");
}

TEST_F(ServeContentTest, ServesLargeFilesInChunks) {
  // 300000 bytes exceed the 64 KiB chunk, so the file source is read and written in several
  // chunks, and the range start 100001 falls inside a chunk.
  std::string data(300000, '\0');
  // A fixed seed makes the data the same on every run.
  std::mt19937 rng(7);
  for (char& ch : data) ch = static_cast<char>(rng());
  std::string path = ::testing::TempDir() + "/serve_content_test.bin";
  FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::fwrite(data.data(), 1, data.size(), f);
  std::fclose(f);
  auto src = FileContent(path);
  ASSERT_TRUE(src.has_value());
  EXPECT_EQ((*src)->Size(), 300000);
  res_.SetContent(*src);
  EXPECT_EQ(Get("").body, data);
  EXPECT_EQ(Get("Range: bytes=100001-\r\n").body, data.substr(100001));
  // A missing file is an error, not an empty source.
  EXPECT_FALSE(FileContent(path + ".missing").has_value());
  std::remove(path.c_str());
}

TEST_F(ServeContentTest, CurlAcceptsRangesAndResumes) {
  int code = 0;
  // curl's -r 5-9 must return exactly five bytes and exit 0; the second run prints only the status
  // code, which is 416 for a start at the end of the 20-byte resource.
  EXPECT_EQ(testing::RunCurl("-r 5-9 " + server_->url() + "/f", &code), "56789");
  EXPECT_EQ(code, 0);
  std::string out = testing::RunCurl("-H 'Range: bytes=20-' -w '%{http_code}' -o /dev/null " +
                                     server_->url() + "/f", &code);
  EXPECT_EQ(out, "416");
}

}  // namespace
}  // namespace sandbox
