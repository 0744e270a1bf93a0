#include "quarrix/rangehttp.h"

#include <gtest/gtest.h>

#include "rangehttp/sibling.h"
#include "sandbox/http_server.h"
#include "sandbox/serve_content.h"

namespace quarrix::rangehttp {
namespace {

std::string Pattern(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
  return s;
}

// One resource on a loopback server, reachable directly at /r and through
// a redirect at /hop.
class RangeTest : public ::testing::Test {
 protected:
  static constexpr size_t kSize = 200000;

  // Tables of cases call this again for a fresh resource: the previous
  // server stops first, since its threads may still be sending a body from
  // the resource about to be replaced.
  void SetUp() override {
    server_.reset();
    content_ = std::make_shared<const std::string>(Pattern(kSize));
    sandbox::ServeOptions opt;
    opt.etag = "\"v1\"";
    opt.last_modified = "Tue, 15 Dec 2026 10:00:00 GMT";
    resource_ = std::make_unique<sandbox::Resource>(content_, opt);
    server_ = std::make_unique<sandbox::Server>([this](const sandbox::Request& r, sandbox::Conn& c) {
      if (r.path == "/hop") {
        sandbox::Reply(c, 302, "text/plain", "", {{"Location", "/r"}});
      } else {
        resource_->Serve(r, c);
      }
    });
    ASSERT_TRUE(server_->Start());
  }

  void SetOptions(void (*edit)(sandbox::ServeOptions&)) {
    auto opt = resource_->options();
    edit(opt);
    resource_->SetOptions(opt);
  }

  std::unique_ptr<HttpReadSeeker> Open(const std::string& path = "/r") {
    auto client = std::make_shared<http::Client>();
    auto req = http::NewRequest("GET", server_->url() + path);
    auto res = client->Do(*req);
    EXPECT_TRUE(res) << res.error().message();
    EXPECT_EQ((*res)->status_code, 200);
    return NewHttpReadSeeker(std::move(*res), client);
  }

  std::vector<sandbox::RequestRecord> Ranged() {
    std::vector<sandbox::RequestRecord> out;
    for (const auto& rec : resource_->stats().log) {
      if (!rec.range.empty()) out.push_back(rec);
    }
    return out;
  }

  std::string At(int64_t off, size_t n) { return content_->substr(static_cast<size_t>(off), n); }

  std::shared_ptr<const std::string> content_;
  std::unique_ptr<sandbox::Resource> resource_;
  std::unique_ptr<sandbox::Server> server_;
};

TEST_F(RangeTest, SequentialReadingUsesTheFirstReplyAlone) {
  auto r = Open();
  std::string got;
  char buf[3000];
  for (;;) {
    auto n = r->Read(buf);
    ASSERT_TRUE(n) << n.error().message();
    if (*n == 0) break;
    got.append(buf, *n);
  }
  EXPECT_EQ(got, *content_);
  EXPECT_EQ(Ranged().size(), 0u);
  EXPECT_EQ(r->Requests(), 0);
  EXPECT_EQ(r->position(), static_cast<int64_t>(kSize));
  EXPECT_TRUE(Ranged().empty());
}

TEST_F(RangeTest, ShortForwardSkipsStayOnTheStreamLongerOnesReopen) {
  auto r = Open();
  char buf[100];
  ASSERT_EQ(*r->ReadAt(buf, 0), 100u);
  ASSERT_EQ(*r->Seek(100, 0), 100);  // to the current position: nothing
  ASSERT_EQ(*r->ReadAt(buf, 100 + 1024), 100u);  // 1024 ahead: discarded
  EXPECT_EQ(std::string(buf, 100), At(1124, 100));
  EXPECT_EQ(Ranged().size(), 0u);

  ASSERT_EQ(*r->Seek(1025, 1), 1224 + 1025);  // 1025 ahead: stream closed
  EXPECT_EQ(Ranged().size(), 0u);  // Seek sends nothing
  ASSERT_EQ(*r->Read(buf), 100u);
  EXPECT_EQ(std::string(buf, 100), At(2249, 100));
  EXPECT_EQ(Ranged().size(), 1u);

  ASSERT_EQ(*r->ReadAt(buf, 2348), 100u);  // one byte back
  EXPECT_EQ(std::string(buf, 100), At(2348, 100));
  EXPECT_EQ(Ranged().size(), 2u);

  auto ranged = Ranged();
  ASSERT_EQ(ranged.size(), 2u);
  EXPECT_EQ(ranged[0].range, "bytes=2249-");
  EXPECT_EQ(ranged[1].range, "bytes=2348-");
  // With both validators, Last-Modified is the one sent.
  EXPECT_EQ(ranged[0].if_range, "Tue, 15 Dec 2026 10:00:00 GMT");
}

TEST_F(RangeTest, RangeRequestsGoStraightToTheFinalLocation) {
  auto r = Open("/hop");
  char buf[10];
  ASSERT_EQ(*r->ReadAt(buf, 150000), 10u);
  EXPECT_EQ(std::string(buf, 10), At(150000, 10));
  EXPECT_EQ(Ranged().size(), 1u);
  auto ranged = Ranged();
  ASSERT_EQ(ranged.size(), 1u);
  EXPECT_EQ(ranged[0].range, "bytes=150000-");
}

TEST_F(RangeTest, EndRelativeSeeks) {
  auto r = Open();
  char buf[50];
  ASSERT_EQ(*r->Seek(-50, 2), static_cast<int64_t>(kSize - 50));
  ASSERT_EQ(*r->ReadAt(buf, kSize - 50), 50u);
  EXPECT_EQ(std::string(buf, 50), At(kSize - 50, 50));

  // Moving to the end from elsewhere: a conforming server answers 416
  // there, so the read fails instead of reporting the end of data.
  ASSERT_EQ(*r->Seek(0, 0), 0);
  ASSERT_EQ(*r->Seek(0, 2), static_cast<int64_t>(kSize));
  auto n = r->Read(buf);
  ASSERT_FALSE(n);
  EXPECT_TRUE(n.error().Is(ErrInvalidRange));
  EXPECT_EQ(n.error().message(), "invalid range");
}

TEST_F(RangeTest, EndRelativeSeekNeedsContentLength) {
  SetOptions([](sandbox::ServeOptions& o) { o.no_content_length = true; });
  auto r = Open();
  char buf[10];
  ASSERT_TRUE(r->Read(buf));
  auto moved = r->Seek(-5, 2);
  ASSERT_FALSE(moved);
  EXPECT_EQ(moved.error(), ErrNoContentLength);
  EXPECT_EQ(moved.error().message(), "Content-Length was not set");
  EXPECT_EQ(r->position(), 10);
}

TEST_F(RangeTest, StatusJudgement) {
  struct Case {
    const char* name;
    void (*edit)(sandbox::ServeOptions&);
    int64_t pos;
    const Error* want;  // null: accepted
    int status = 0;     // of the refused reply that the error carries
  };
  const Case cases[] = {
      {"ignored range at 0", [](sandbox::ServeOptions& o) { o.ignore_range = true; }, 0, nullptr},
      {"ignored range later", [](sandbox::ServeOptions& o) { o.ignore_range = true; }, 5000,
       &ErrContentHasChanged, 200},
      {"403", [](sandbox::ServeOptions& o) { o.range_status = 403; }, 5000, &ErrRangeRequestsNotSupported, 403},
      {"404", [](sandbox::ServeOptions& o) { o.range_status = 404; }, 5000, &ErrRangeRequestsNotSupported, 404},
      {"500", [](sandbox::ServeOptions& o) { o.range_status = 500; }, 5000, &ErrRangeRequestsNotSupported, 500},
      {"503 with Retry-After", [](sandbox::ServeOptions& o) { o.range_status = 503, o.retry_after = "7"; }, 5000,
       &ErrRangeRequestsNotSupported, 503},
      {"ok", [](sandbox::ServeOptions&) {}, 5000, nullptr},
  };
  for (const auto& c : cases) {
    SetUp();
    auto r = Open();
    SetOptions(c.edit);
    char buf[10];
    ASSERT_TRUE(r->Seek(c.pos, 0));
    ASSERT_TRUE(r->Close());  // force a range request even at 0
    auto n = r->Read(buf);
    EXPECT_EQ(Ranged().size(), 1u) << c.name;
    if (c.want) {
      ASSERT_FALSE(n) << c.name;
      EXPECT_TRUE(n.error().Is(*c.want)) << c.name << ": " << n.error().message();
      EXPECT_TRUE(n.error() == *c.want) << c.name;  // the value itself
      // The message is the value's; the reply travels beside it.
      EXPECT_EQ(n.error().message(), c.want->message()) << c.name;
      const auto* reply = n.error().As<RangeReply>();
      ASSERT_NE(reply, nullptr) << c.name;
      EXPECT_EQ(reply->StatusCode, c.status) << c.name;
      EXPECT_EQ(reply->Header.Get("Retry-After"), c.status == 503 ? "7" : "") << c.name;
      EXPECT_EQ(r->position(), c.pos) << c.name;
    } else {
      ASSERT_TRUE(n) << c.name << ": " << n.error().message();
      EXPECT_EQ(std::string(buf, 10), At(c.pos, 10)) << c.name;
    }
  }
}

TEST_F(RangeTest, AChangedResourceIsReportedNotMixed) {
  auto r = Open();
  auto changed = std::make_shared<const std::string>(Pattern(kSize + 1));
  resource_->SetContent(changed);
  SetOptions([](sandbox::ServeOptions& o) {
    o.etag = "\"v2\"";
    o.last_modified = "Wed, 16 Dec 2026 10:00:00 GMT";
  });
  char buf[10];
  auto n = r->ReadAt(buf, 90000);
  ASSERT_FALSE(n);
  EXPECT_TRUE(n.error().Is(ErrContentHasChanged));
  EXPECT_TRUE(n.error() == ErrContentHasChanged);
  EXPECT_EQ(n.error().As<RangeReply>()->StatusCode, 200);
  EXPECT_EQ(n.error().message(), "content has changed since first request");
}

// A second reader of the same resource: range requests of its own, sent
// where the first reply came from and guarded by its validator, under a
// context of its own, while the first reader goes on with its reply.
TEST_F(RangeTest, ASiblingReadsTheSameResourceUnderTheFirstReplysGuards) {
  auto first = Open("/hop");
  CancelSource own;
  auto sibling = NewSiblingReader(*first, std::make_shared<http::Client>(), own.context());
  char buf[1000];
  auto n = sibling->ReadAt(buf, 150000);
  ASSERT_TRUE(n) << n.error().message();
  EXPECT_EQ(std::string(buf, *n), At(150000, sizeof buf));
  ASSERT_EQ(Ranged().size(), 1u);
  EXPECT_EQ(Ranged()[0].range, "bytes=150000-");
  EXPECT_EQ(Ranged()[0].if_range, "Tue, 15 Dec 2026 10:00:00 GMT");
  auto m = first->Read(buf);  // the first reply, still unread
  ASSERT_TRUE(m) << m.error().message();
  EXPECT_EQ(std::string(buf, *m), At(0, *m));
  EXPECT_EQ(Ranged().size(), 1u);

  own.Cancel();
  ASSERT_TRUE(sibling->Close());
  auto cancelled = sibling->ReadAt(buf, 100);
  ASSERT_FALSE(cancelled);
  EXPECT_TRUE(cancelled.error().Is(ErrCanceled)) << cancelled.error().message();
  EXPECT_TRUE(first->Read(buf));

  auto changed = std::make_shared<const std::string>(Pattern(kSize));
  resource_->SetContent(changed);
  SetOptions([](sandbox::ServeOptions& o) {
    o.etag = "\"v2\"";
    o.last_modified = "Wed, 16 Dec 2026 10:00:00 GMT";
  });
  auto later = NewSiblingReader(*first, std::make_shared<http::Client>(), Context::Background());
  auto refused = later->ReadAt(buf, 5000);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error() == ErrContentHasChanged) << refused.error().message();
}

TEST_F(RangeTest, ETagAloneGuardsTheRangeAndAChangedETagAtZeroIsRefused) {
  SetOptions([](sandbox::ServeOptions& o) { o.last_modified.clear(); });
  auto r = Open();
  char buf[10];
  ASSERT_TRUE(r->ReadAt(buf, 7000));
  EXPECT_EQ(Ranged().back().if_range, "\"v1\"");

  SetOptions([](sandbox::ServeOptions& o) { o.etag = "\"v2\""; });
  ASSERT_TRUE(r->Seek(0, 0));
  auto n = r->Read(buf);
  ASSERT_FALSE(n);  // 200 with another ETag
  EXPECT_TRUE(n.error().Is(ErrContentHasChanged));
}

// A 206 is read for what its Content-Range says it holds: a part that does
// not start where asked cannot be placed, one of a resource of another
// length is of another resource, and one that ends early is read on.
TEST_F(RangeTest, A206IsReadForWhatItsContentRangeSays) {
  struct Case {
    const char* name;
    std::string content_range;
    const Error* want;  // null: read, and read on after its end
  };
  const Case cases[] = {
      {"as asked", "bytes 5000-5009/200000", nullptr},
      {"another start", "bytes 4990-4999/200000", &ErrRangeRequestsNotSupported},
      {"another length", "bytes 5000-5009/200001", &ErrContentHasChanged},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    // Range requests at 5000 get ten bytes under the case's Content-Range;
    // the rest is served as usual.
    server_ = std::make_unique<sandbox::Server>([this, &c](const sandbox::Request& r, sandbox::Conn& conn) {
      if (r.Header("Range") != "bytes=5000-") return resource_->Serve(r, conn);
      sandbox::Reply(conn, 206, "application/octet-stream", At(5000, 10),
                     {{"Content-Range", c.content_range}, {"ETag", "\"v1\""}});
    });
    ASSERT_TRUE(server_->Start());
    auto r = Open();
    char buf[30];
    auto n = r->ReadAt(buf, 5000);
    if (c.want) {
      ASSERT_FALSE(n);
      EXPECT_TRUE(n.error() == *c.want) << n.error().message();
      EXPECT_EQ(n.error().As<RangeReply>()->StatusCode, 206);
      continue;
    }
    ASSERT_TRUE(n) << n.error().message();
    EXPECT_EQ(std::string(buf, 30), At(5000, 30));
    auto ranged = Ranged();
    ASSERT_EQ(ranged.size(), 1u);  // the first piece bypasses the log
    EXPECT_EQ(ranged[0].range, "bytes=5010-");
    EXPECT_EQ(r->Requests(), 2);  // the reader counts both
  }
  server_.reset();  // before the cases its handler reads
}

// A 206 of another version than the first reply, by its entity tag: the
// bytes may be the same, the tag says they belong to another resource. A
// 206 without a tag passes where the host checked If-Range, and is a change
// where a weak tag alone guards the reads.
TEST_F(RangeTest, A206UnderAnotherETagIsAChange) {
  struct Case {
    const char* name;
    const char* first_etag;  // of the first reply, "" for none
    bool last_modified;      // whether the first reply has one
    const char* part_etag;   // of every 206, "" for none
    bool changed;
  };
  const Case cases[] = {
      {"the same strong tag", "\"v1\"", true, "\"v1\"", false},
      {"another strong tag", "\"v1\"", true, "\"v2\"", true},
      {"the strong tag made weak", "\"v1\"", true, "W/\"v1\"", true},
      {"no tag after a strong one, under If-Range", "\"v1\"", true, "", false},
      {"another strong tag, If-Range by that tag", "\"v1\"", false, "\"v2\"", true},
      {"no tag, If-Range by the strong tag", "\"v1\"", false, "", false},
      {"the same weak tag", "W/\"v1\"", false, "W/\"v1\"", false},
      {"the weak tag made strong", "W/\"v1\"", false, "\"v1\"", false},
      {"another weak tag", "W/\"v1\"", false, "W/\"v2\"", true},
      {"another weak tag, under If-Range by date", "W/\"v1\"", true, "W/\"v2\"", true},
      {"no tag after a weak one alone", "W/\"v1\"", false, "", true},
      {"a tag where the first had none", "", true, "\"v9\"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    auto opt = resource_->options();
    opt.etag = c.first_etag;
    if (!c.last_modified) opt.last_modified.clear();
    resource_->SetOptions(opt);
    // Range requests get the right bytes to the end under the case's tag.
    server_ = std::make_unique<sandbox::Server>([this, &c](const sandbox::Request& r, sandbox::Conn& conn) {
      std::string range = r.Header("Range");
      if (range.empty()) return resource_->Serve(r, conn);
      int64_t from = std::stoll(range.substr(6));
      std::vector<std::pair<std::string, std::string>> headers = {
          {"Content-Range", "bytes " + std::to_string(from) + "-" + std::to_string(kSize - 1) + "/" +
                                std::to_string(kSize)}};
      if (*c.part_etag) headers.emplace_back("ETag", c.part_etag);
      sandbox::Reply(conn, 206, "application/octet-stream", At(from, kSize), headers);
    });
    ASSERT_TRUE(server_->Start());
    auto r = Open();
    char buf[30];
    auto n = r->ReadAt(buf, 5000);
    if (c.changed) {
      ASSERT_FALSE(n);
      EXPECT_TRUE(n.error().Is(ErrContentHasChanged)) << n.error().message();
      EXPECT_EQ(n.error().message(), "content has changed since first request");
      EXPECT_EQ(n.error().As<RangeReply>()->StatusCode, 206);
    } else {
      ASSERT_TRUE(n) << n.error().message();
      EXPECT_EQ(std::string(buf, 30), At(5000, 30));
    }
  }
  server_.reset();  // before the cases its handler reads
}

TEST_F(RangeTest, CloseLeavesTheReaderUsable) {
  auto r = Open();
  char buf[10];
  ASSERT_TRUE(r->ReadAt(buf, 0));
  ASSERT_TRUE(r->Close());
  ASSERT_TRUE(r->Close());
  EXPECT_EQ(Ranged().size(), 0u);
  ASSERT_EQ(*r->Read(buf), 10u);
  EXPECT_EQ(std::string(buf, 10), At(10, 10));
  EXPECT_EQ(Ranged().size(), 1u);
  EXPECT_EQ(Ranged().back().range, "bytes=10-");
}

TEST_F(RangeTest, EmptyReadAtMovesButSendsNothing) {
  auto r = Open();
  ASSERT_EQ(*r->ReadAt({}, 100000), 0u);
  EXPECT_EQ(r->position(), 100000);
  EXPECT_EQ(Ranged().size(), 0u);
  EXPECT_TRUE(Ranged().empty());
}

TEST_F(RangeTest, FailedAttemptsCountAndTheNextReadRetries) {
  auto r = Open();
  SetOptions([](sandbox::ServeOptions& o) { o.range_status = 500; });
  char buf[10];
  ASSERT_FALSE(r->ReadAt(buf, 4000));
  ASSERT_FALSE(r->Read(buf));
  EXPECT_EQ(Ranged().size(), 2u);
  EXPECT_EQ(r->Requests(), 2);
  EXPECT_EQ(r->position(), 4000);
  SetOptions([](sandbox::ServeOptions& o) { o.range_status = 0; });
  ASSERT_EQ(*r->Read(buf), 10u);
  EXPECT_EQ(std::string(buf, 10), At(4000, 10));
  EXPECT_EQ(Ranged().size(), 3u);
  EXPECT_EQ(r->Requests(), 3);
}

TEST_F(RangeTest, NegativePositionsFailBeforeAnyRequest) {
  auto r = Open();
  ASSERT_EQ(*r->Seek(-5, 0), -5);
  char buf[4];
  ASSERT_FALSE(r->Read(buf));
  EXPECT_EQ(Ranged().size(), 0u);
}

// Records what each request said of the bytes wanted, then sends it on.
class WantedRecorder : public http::RoundTripper {
 public:
  Result<std::unique_ptr<http::Response>> RoundTrip(const http::Request& req) override {
    wanted.push_back(req.body_wanted);
    return http::DefaultTransport()->RoundTrip(req);
  }
  std::vector<int64_t> wanted;
};

// Where the caller says its reads stop goes with each range request as the
// part of the reply it wants; reading past it still works, and a request
// that starts beyond it wants everything.
TEST_F(RangeTest, RangeRequestsSayHowMuchOfTheReplyIsWanted) {
  auto recorder = std::make_shared<WantedRecorder>();
  auto client = std::make_shared<http::Client>(recorder);
  auto res = client->Do(*http::NewRequest("GET", server_->url() + "/r"));
  ASSERT_TRUE(res) << res.error().message();
  auto r = NewHttpReadSeeker(std::move(*res), client);
  r->WillReadUpTo(150000);
  std::string buf(60000, '\0');
  auto n = r->ReadAt(buf, 100000);  // reads 10000 bytes past the end said
  ASSERT_TRUE(n) << n.error().message();
  ASSERT_EQ(*n, 60000u);
  EXPECT_TRUE(buf == content_->substr(100000, 60000));
  n = r->ReadAt(std::span<char>(buf).first(10), 170000);
  ASSERT_TRUE(n) << n.error().message();
  EXPECT_EQ(recorder->wanted, (std::vector<int64_t>{-1, 50000, -1}));
}

}  // namespace
}  // namespace quarrix::rangehttp
