/*
 * Tests the client against a local stub server (ApiStub) and against in-process transports
 * installed as the HTTP client's transport, which NewClient then wraps with its token layer. They
 * cover how NewRequest resolves URLs and sets headers, and how Do checks statuses, fills its
 * targets and handles the body. They also cover the rate window, which requests get the bearer
 * token, and the export services' retries, waits and path escaping. A fake clock records each
 * sleep instead of waiting, so every pause and window is checked exactly.
 */
#include "quarrix/client.h"

#include <gtest/gtest.h>

#include "tests/support/api_stub.h"
#include "tests/support/fake_clock.h"

namespace quarrix {
namespace {

using testing::ApiStub;

// A Writer target for Do: it collects whatever Do copies out of the reply body.
class StringSink : public Writer {
 public:
  Status Write(std::string_view d) override {
    data += d;
    return Ok();
  }
  std::string data;
};

// MarshalJSON pastes the text in unescaped and ends with a newline. The tests use this to check
// that the request body ends in '\n' and arrives byte for byte.
class Record : public JsonEncodable {
 public:
  explicit Record(std::string t) : text(std::move(t)) {}
  Result<std::string> MarshalJSON() const override { return "{\"t\":\"" + text + "\"}\n"; }
  std::string text;
};

// The "untouched" starting value and the call count show whether Do decoded anything at all.
class NameRecord : public JsonDecodable {
 public:
  Status UnmarshalJSON(std::string_view data) override {
    calls++;
    raw = std::string(data);
    return Ok();
  }
  int calls = 0;
  std::string raw = "untouched";
};

// BaseUrl is set after construction. This still scopes the token, because the transport reads
// BaseUrl when each request goes out.
std::unique_ptr<Client> ClientFor(const ApiStub& stub, const std::string& token = "tok") {
  auto c = NewClient(nullptr, token);
  c->BaseUrl = *Url::Parse(stub.base());
  return c;
}

TEST(NewRequestTest, DefaultsAndJsonHeaders) {
  auto c = NewClient(nullptr, "tok");
  Record body("a&b<c>");
  auto post = c->NewRequest("POST", "export/simple", &body);
  ASSERT_TRUE(post) << post.error().message();
  // With BaseUrl never set, initalize supplies the default base, so "export/simple" resolves under
  // /api/.
  EXPECT_EQ(post->url.String(), "https://" QX_SERVICE_DOMAIN "/api/export/simple");
  EXPECT_EQ(post->header.Get("Content-Type"), "application/json");
  EXPECT_EQ(post->header.Get("Accept"), "application/json");
  EXPECT_EQ(post->header.Get("User-Agent"), "quarrixkit");
  ASSERT_TRUE(post->body);
  EXPECT_EQ(post->body->back(), '\n');
  EXPECT_EQ(post->content_length, static_cast<int64_t>(post->body->size()));

  auto get = c->NewRequest("GET", "export/abc");
  ASSERT_TRUE(get);
  EXPECT_FALSE(get->header.Has("Content-Type"));
  EXPECT_EQ(get->header.Get("Accept"), "application/json");
  EXPECT_FALSE(get->body);

  // NewRequest sets User-Agent only when it is non-empty, so clearing it drops the header.
  c->UserAgent.clear();
  EXPECT_FALSE(c->NewRequest("GET", "x")->header.Has("User-Agent"));
}

// The trailing-slash check runs before the reference is parsed, so for a bad base its message wins
// over the unparseable "%zz". With a good base the parse failure stands, and "/root" replaces the
// base path.
TEST(NewRequestTest, BaseUrlWithoutTrailingSlashIsRefusedBeforeThePathIsParsed) {
  auto c = NewClient(nullptr, "tok");
  for (const char* base : {"https://h/api", "https://h"}) {
    c->BaseUrl = *Url::Parse(base);
    auto req = c->NewRequest("GET", "%zz not a url");
    ASSERT_FALSE(req);
    EXPECT_EQ(req.error().message(),
              std::string("BaseURL must have a trailing slash, but \"") + base + "\" does not");
  }
  c->BaseUrl = *Url::Parse("https://h/api/");
  EXPECT_FALSE(c->NewRequest("GET", "%zz not a url"));
  EXPECT_EQ(c->NewRequest("GET", "/root")->url.String(), "https://h/root");
}

TEST(DoTest, SendsTheTokenOnACopyAndTheBodyAsWritten) {
  ApiStub stub;
  stub.Answer("/api/echo", 200, "{}");
  auto http_client = std::make_shared<http::Client>();
  auto c = NewClient(http_client, "s3cret");
  c->BaseUrl = *Url::Parse(stub.base());
  Record body("a&b<c>");
  auto req = c->NewRequest("POST", "echo", &body);
  // The token layer sets Authorization on a clone, replacing this value there, so exactly one
  // header reaches the stub.
  req->header.Set("Authorization", "Basic old");
  auto res = c->Do(Context::Background(), *req);
  ASSERT_TRUE(res) << res.error().message();
  EXPECT_EQ(res->StatusCode(), 200);
  EXPECT_EQ(req->header.Get("Authorization"), "Basic old");  // the caller's copy is untouched
  auto seen = stub.requests().at(0);
  EXPECT_EQ(seen.Header("Authorization"), "Bearer s3cret");
  EXPECT_EQ(seen.HeaderCount("Authorization"), 1);
  EXPECT_EQ(seen.body, "{\"t\":\"a&b<c>\"}\n");
  EXPECT_EQ(seen.path, "/api/echo");
}

// Serves a fixed text as a reply body.
class TextBody : public ReadCloser {
 public:
  explicit TextBody(std::string s) : s_(std::move(s)) {}
  // pos_ never passes the end, so once the text is used up each read returns 0, which readers take
  // as the end of the body.
  Result<size_t> Read(std::span<char> buf) override {
    size_t n = std::min(buf.size(), s_.size() - pos_);
    std::copy_n(s_.data() + pos_, n, buf.data());
    pos_ += n;
    return n;
  }
  Status Close() override { return Ok(); }

 private:
  std::string s_;
  size_t pos_ = 0;
};

// Records the Authorization header of each request it is handed.
class RecordingTransport : public http::RoundTripper {
 public:
  // It answers every request with 200 and an empty body, so the test sees only which Authorization
  // header was sent.
  Result<std::unique_ptr<http::Response>> RoundTrip(const http::Request& req) override {
    seen.push_back(req.header.Has("Authorization") ? req.header.Get("Authorization") : "none");
    auto res = std::make_unique<http::Response>();
    res->status_code = 200;
    res->body = std::make_unique<TextBody>("");
    return res;
  }
  std::vector<std::string> seen;
};

// What the authenticating transport does with each request through the
// caller's HTTP client: the token for the scheme, host and port of BaseUrl
// as it is at the time of the request, nothing for any other place.
TEST(TokenScopeTest, OnlyTheApiOriginGetsTheToken) {
  auto recorder = std::make_shared<RecordingTransport>();
  auto shared = std::make_shared<http::Client>(recorder);
  // NewClient puts its token layer over the recorder in `shared`. Requests sent straight through
  // `shared` have no SendingAs, so the layer's scope alone decides.
  auto c = NewClient(shared, "s3cret");
  c->BaseUrl = *Url::Parse("https://Api.Example.com/api/");
  struct Case { const char* url; const char* want; };
  const Case cases[] = {
      {"https://api.example.com/api/export/abc", "Bearer s3cret"},
      {"https://API.EXAMPLE.COM:443/elsewhere", "Bearer s3cret"},  // default port, any case
      {"https://dl.example.com/job.zip", "none"},                  // another host
      {"https://api.example.com.evil/api/", "none"},
      {"https://api.example.com:8443/api/", "none"},               // another port
      {"http://api.example.com/api/", "none"},                     // another scheme
      {"http://api.example.com:443/api/", "none"},
  };
  for (const auto& k : cases) {
    auto req = http::NewRequest("GET", k.url);
    ASSERT_TRUE(req) << k.url;
    ASSERT_TRUE(shared->Do(*req)) << k.url;
    EXPECT_EQ(recorder->seen.back(), k.want) << k.url;
  }

  // BaseUrl as it is when the request goes out.
  c->BaseUrl = *Url::Parse("http://127.0.0.1:8080/api/");
  // After the change, the new base's origin gets the token and the old one does not.
  for (const auto& [url, want] : {std::pair{"http://127.0.0.1:8080/x", "Bearer s3cret"},
                                  {"https://api.example.com/api/", "none"}}) {
    ASSERT_TRUE(shared->Do(*http::NewRequest("GET", url)));
    EXPECT_EQ(recorder->seen.back(), want) << url;
  }

  // Once the client is gone, its token goes nowhere.
  c.reset();
  ASSERT_TRUE(shared->Do(*http::NewRequest("GET", "http://127.0.0.1:8080/x")));
  EXPECT_EQ(recorder->seen.back(), "none");
}

// Two clients made on one HTTP client: each wraps the transport in turn,
// and each one's own requests carry its own token, whichever was made
// first; requests that others send through the HTTP client get the first
// (still alive) client's token.
TEST(TokenScopeTest, EachClientOnOneHttpClientSendsItsOwnToken) {
  auto recorder = std::make_shared<RecordingTransport>();
  auto shared = std::make_shared<http::Client>(recorder);
  auto first = NewClient(shared, "first");
  // The second client wraps the first's layer, so its layer runs first. When `first` sends,
  // SendingAs marks the thread as first's, the outer layer passes the request on, and the inner
  // one adds "Bearer first".
  auto second = NewClient(shared, "second");
  for (auto* c : {first.get(), second.get()}) c->BaseUrl = *Url::Parse("https://api.example.com/api/");
  struct Case {
    Client* client;  // null: a request through the HTTP client itself
    const char* want;
  };
  const Case cases[] = {
      {first.get(), "Bearer first"}, {second.get(), "Bearer second"}, {first.get(), "Bearer first"},
      {nullptr, "Bearer first"},     {second.get(), "Bearer second"},
  };
  for (const auto& k : cases) {
    if (k.client) {
      ASSERT_TRUE(k.client->Do(Context::Background(), *k.client->NewRequest("GET", "export/x")));
    } else {
      // No sender is marked here, so both layers add a token. The inner, first client's layer runs
      // last and its Set replaces "Bearer second".
      ASSERT_TRUE(shared->Do(*http::NewRequest("GET", "https://api.example.com/api/export/x")));
    }
    EXPECT_EQ(recorder->seen.back(), k.want);
  }
  // Another client's host: the other's token never goes there.
  second->BaseUrl = *Url::Parse("https://other.example.com/api/");
  // Second's layer covers the new host and adds its token. The first's layer passes the request
  // untouched because the thread is marked as second's.
  ASSERT_TRUE(second->Do(Context::Background(), *second->NewRequest("GET", "export/x")));
  EXPECT_EQ(recorder->seen.back(), "Bearer second");
  // Second's scope no longer covers this host, and the first's layer skips another client's
  // request, so nothing is added.
  ASSERT_TRUE(second->Do(Context::Background(), *second->NewRequest("GET", "https://api.example.com/api/x")));
  EXPECT_EQ(recorder->seen.back(), "none");
  first.reset();
  // With the first client gone, its layer covers nothing, and the token the second client's layer
  // added stays.
  ASSERT_TRUE(shared->Do(*http::NewRequest("GET", "https://other.example.com/api/export/x")));
  EXPECT_EQ(recorder->seen.back(), "Bearer second");
}

// The same over loopback: the API and a download host on another port
// share one HTTP client, and a redirect from the API to the other port
// or another host name arrives without the token.
TEST(TokenScopeTest, SharedClientAndRedirectsOverLoopback) {
  ApiStub api, other;
  api.Answer("/api/echo", 200, "{}");
  other.Answer("/file", 200, "{}");
  // The port includes its colon, such as ":54321", so it can be appended to a host name.
  std::string api_port = api.url().substr(api.url().rfind(':'));
  api.Redirect("/api/to-port", other.url() + "/file");
  api.Redirect("/api/to-host", "http://localhost" + api_port + "/api/echo");
  auto shared = std::make_shared<http::Client>();
  auto c = NewClient(shared, "s3cret");
  c->BaseUrl = *Url::Parse(api.base());

  ASSERT_TRUE(c->Do(Context::Background(), *c->NewRequest("GET", "echo")));
  EXPECT_EQ(api.requests().back().Header("Authorization"), "Bearer s3cret");

  ASSERT_TRUE(shared->Do(*http::NewRequest("GET", other.url() + "/file")));
  EXPECT_FALSE(other.requests().back().HasHeader("Authorization"));

  ASSERT_TRUE(c->Do(Context::Background(), *c->NewRequest("GET", "to-port")));
  EXPECT_EQ(api.requests().back().Header("Authorization"), "Bearer s3cret");
  // `other` has now seen two requests: the direct one and the redirected one, which was checked
  // against the new origin and sent without the token.
  ASSERT_EQ(other.count(), 2u);
  EXPECT_FALSE(other.requests().back().HasHeader("Authorization"));

  size_t before = api.count();
  ASSERT_TRUE(c->Do(Context::Background(), *c->NewRequest("GET", "to-host")));
  // The original request and the followed redirect both reach `api`. The second names another host
  // in its Host header, so it goes without the token even though it is the same server.
  ASSERT_EQ(api.count(), before + 2);
  EXPECT_EQ(api.requests()[before].Header("Authorization"), "Bearer s3cret");
  EXPECT_EQ(api.requests()[before + 1].Header("Host"), "localhost" + api_port);
  EXPECT_FALSE(api.requests()[before + 1].HasHeader("Authorization"));
}

TEST(DoTest, StatusTable) {
  struct Case { int status; std::string body; std::optional<std::string> want; };
  // Any 2xx passes and is decoded. Any other status fails, with ": message" added only for a JSON
  // object whose "message" key, in any case, holds a non-empty string.
  const Case cases[] = {
      {200, "{}", std::nullopt},
      {201, "{}", std::nullopt},
      {299, "{}", std::nullopt},
      {300, "{}", "unexpected status code 300"},
      {404, R"({"message":"job not found"})", "unexpected status code 404: job not found"},
      {500, "", "unexpected status code 500"},
      {400, R"({"MESSAGE":"bad bbox"})", "unexpected status code 400: bad bbox"},
      {400, "<html>Bad Request</html>", "unexpected status code 400"},
      {400, R"({"message":""})", "unexpected status code 400"},
      {400, R"({"message":42})", "unexpected status code 400"},
      {400, R"(["message"])", "unexpected status code 400"},
  };
  ApiStub stub;
  auto c = ClientFor(stub);
  for (const auto& k : cases) {
    stub.Answer("/api/s", k.status, k.body);
    NameRecord rec;
    auto res = c->Do(Context::Background(), *c->NewRequest("GET", "s"), &rec);
    if (k.want) {
      ASSERT_FALSE(res) << k.status;
      EXPECT_EQ(res.error().message(), *k.want);
      // The reply stays reachable through the error.
      ASSERT_TRUE(ReplyOf(res.error())) << k.status;
      EXPECT_EQ(StatusCode(res.error()), k.status);
      // The reply, headers and all, is kept inside the error even though Do closed its body.
      EXPECT_EQ(ReplyOf(res.error())->Header.Get("Content-Type"), "application/json");
    } else {
      ASSERT_TRUE(res) << res.error().message();
      EXPECT_EQ(res->StatusCode(), k.status);
      EXPECT_EQ(rec.raw, "{}");
    }
  }
}

// Statuses no live server sends as a final reply (1xx) are judged all the same.
TEST(CheckResponseTest, InformationalStatusesFail) {
  http::Response res;
  res.status_code = 199;
  res.body = std::make_unique<TextBody>(R"({"message":"early"})");
  // CheckResponse passes only 2xx, so a 199 status fails like any other.
  auto st = CheckResponse(res);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "unexpected status code 199: early");
  EXPECT_EQ(StatusCode(st.error()), 199);
}

TEST(DoTest, TargetsAndBodyOwnership) {
  ApiStub stub;
  auto c = ClientFor(stub);
  Context bg = Context::Background();

  stub.Answer("/api/empty", 200, "");
  NameRecord rec;
  auto res = c->Do(bg, *c->NewRequest("GET", "empty"), &rec);
  EXPECT_TRUE(res);
  // The empty-body case: the record's "untouched" value is kept.
  EXPECT_EQ(rec.calls, 0);  // nothing to decode: the record stays as it was

  stub.Answer("/api/text", 200, "plain words");
  res = c->Do(bg, *c->NewRequest("GET", "text"), &rec);
  ASSERT_FALSE(res);
  // A 200 reply that does not decode still fails, and the reply travels with the error.
  EXPECT_EQ(res.error().message().rfind("json: ", 0), 0u) << res.error().message();
  EXPECT_EQ(StatusCode(res.error()), 200);  // the reply comes back with the error

  stub.Answer("/api/two", 200, R"({"a":1} {"b":2})");
  res = c->Do(bg, *c->NewRequest("GET", "two"), &rec);
  EXPECT_TRUE(res);
  // Only the first value is decoded, and its text runs up to the next value, trailing space
  // included.
  EXPECT_EQ(rec.raw, R"({"a":1} )");

  stub.Answer("/api/raw", 200, "raw bytes");
  StringSink sink;
  res = c->Do(bg, *c->NewRequest("GET", "raw"), &sink);
  EXPECT_TRUE(res);
  EXPECT_EQ(sink.data, "raw bytes");

  // No target: the body stays open for the caller.
  res = c->Do(bg, *c->NewRequest("GET", "raw"));
  ASSERT_TRUE(res);
  char buf[32];
  auto n = res->Body().Read(buf);
  ASSERT_TRUE(n);
  EXPECT_EQ(std::string(buf, *n), "raw bytes");

  // A failed status is not turned into success by a byte sink.
  stub.Answer("/api/gone", 404, R"({"message":"gone"})");
  StringSink sink2;
  // Do copies the body into the sink, but the 404 status decides the outcome.
  res = c->Do(bg, *c->NewRequest("GET", "gone"), &sink2);
  ASSERT_FALSE(res);
  EXPECT_EQ(res.error().message(), "unexpected status code 404: gone");
}

TEST(DoTest, AbsentContextIsRefusedBeforeSending) {
  ApiStub stub;
  auto c = ClientFor(stub);
  // A default Context counts as absent. Do refuses it before taking a rate slot, so nothing is
  // sent and no reply is attached.
  auto res = c->Do(Context(), *c->NewRequest("GET", "x"));
  ASSERT_FALSE(res);
  EXPECT_EQ(res.error().message(), "context must be non-nil");
  EXPECT_FALSE(ReplyOf(res.error()));
  EXPECT_EQ(stub.count(), 0u);
}

TEST(DoTest, RateWindowRefusesAtOnceAndRenewsAfterItsEnd) {
  ApiStub stub;
  stub.Answer("/api/x", 200, "{}");
  auto clock = std::make_shared<testing::FakeClock>();
  ClientOptions opts;
  opts.clock = clock;
  auto c = NewClient(nullptr, "tok", opts);
  c->BaseUrl = *Url::Parse(stub.base());
  auto send = [&] { return c->Do(Context::Background(), *c->NewRequest("GET", "x")); };
  // The default options allow 60 requests in a window. The 61st is refused without being sent.
  for (int i = 0; i < 60; ++i) ASSERT_TRUE(send()) << i;
  auto refused = send();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "rate limit exceeded");
  EXPECT_EQ(refused.error(), ErrRateLimit);
  EXPECT_FALSE(ReplyOf(refused.error()));
  EXPECT_EQ(stub.count(), 60u);

  // The window began when the client was made, so at 59 s it is still open and at 60 s it has
  // ended.
  clock->Advance(std::chrono::seconds(59));
  EXPECT_FALSE(send());
  clock->Advance(std::chrono::seconds(1));  // the window's end
  ASSERT_TRUE(send());            // a new window, counting this request
  for (int i = 0; i < 59; ++i) ASSERT_TRUE(send()) << i;
  EXPECT_FALSE(send());
  EXPECT_EQ(stub.count(), 120u);
}

TEST(DoTest, RateWindowOptionsSetItsSizeAndMayWaitForTheNextWindow) {
  ApiStub stub;
  stub.Answer("/api/x", 200, "{}");
  auto clock = std::make_shared<testing::FakeClock>();
  ClientOptions opts;
  opts.rate_limit = 2;
  opts.rate_window = std::chrono::seconds(10);
  opts.wait_for_rate_slot = true;
  opts.clock = clock;
  auto c = NewClient(nullptr, "tok", opts);
  c->BaseUrl = *Url::Parse(stub.base());
  auto send = [&](const Context& ctx) { return c->Do(ctx, *c->NewRequest("GET", "x")); };
  // The window began when the client was made and ends 10 s later. Four seconds in, the third
  // request finds both slots taken and waits 10 − 4 = 6 s.
  clock->Advance(std::chrono::seconds(4));
  ASSERT_TRUE(send(Context::Background()));
  ASSERT_TRUE(send(Context::Background()));
  // The third waits out the rest of the window on the clock, then passes.
  ASSERT_TRUE(send(Context::Background()));
  EXPECT_EQ(clock->sleeps(), std::vector<testing::FakeClock::Duration>{std::chrono::seconds(6)});
  EXPECT_EQ(stub.count(), 3u);

  // A wait ends with the request's context, and nothing is sent.
  ASSERT_TRUE(send(Context::Background()));
  CancelSource cancel;
  clock->on_sleep = [&](auto) { cancel.Cancel(); };
  auto refused = send(cancel.context());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), ErrCanceled);
  EXPECT_EQ(stub.count(), 4u);

  // No limit at all.
  opts.rate_limit = 0;
  opts.wait_for_rate_slot = false;
  auto unlimited = NewClient(nullptr, "tok", opts);
  unlimited->BaseUrl = *Url::Parse(stub.base());
  for (int i = 0; i < 100; ++i) ASSERT_TRUE(unlimited->Do(Context::Background(), *unlimited->NewRequest("GET", "x")));
}

// A window too long for the clock never ends (the request after the limit
// is refused, or waits until its context ends); a negative one has always
// ended.
TEST(DoTest, RateWindowsOfAnyLength) {
  ApiStub stub;
  stub.Answer("/api/x", 200, "{}");
  struct Row {
    const char* name;
    std::chrono::seconds window;
    bool second_passes;
  };
  const Row rows[] = {
      {"seconds::max()", std::chrono::seconds::max(), false},
      {"2^40 s", std::chrono::seconds(1LL << 40), false},
      {"-10 s", std::chrono::seconds(-10), true},
      {"seconds::min()", std::chrono::seconds::min(), true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto clock = std::make_shared<testing::FakeClock>();
    ClientOptions opts;
    opts.rate_limit = 1;
    opts.rate_window = row.window;
    opts.clock = clock;
    auto c = NewClient(nullptr, "tok", opts);
    c->BaseUrl = *Url::Parse(stub.base());
    ASSERT_TRUE(c->Do(Context::Background(), *c->NewRequest("GET", "x")));
    clock->Advance(std::chrono::hours(24 * 365 * 100));
    EXPECT_EQ(bool(c->Do(Context::Background(), *c->NewRequest("GET", "x"))), row.second_passes);
  }
  // Waiting for the next window of seconds::max(): as long as the clock
  // holds, until the request's context ends.
  auto clock = std::make_shared<testing::FakeClock>();
  ClientOptions opts;
  opts.rate_limit = 1;
  opts.rate_window = std::chrono::seconds::max();
  opts.wait_for_rate_slot = true;
  opts.clock = clock;
  auto c = NewClient(nullptr, "tok", opts);
  c->BaseUrl = *Url::Parse(stub.base());
  ASSERT_TRUE(c->Do(Context::Background(), *c->NewRequest("GET", "x")));
  CancelSource cancel;
  clock->on_sleep = [&](auto) { cancel.Cancel(); };
  auto refused = c->Do(cancel.context(), *c->NewRequest("GET", "x"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), ErrCanceled);
  ASSERT_EQ(clock->sleeps().size(), 1u);
  // The single wait spans the rest of the clock's range, more than 290 years, and ends only
  // because on_sleep cancels.
  EXPECT_GT(clock->sleeps()[0], std::chrono::hours(24 * 365 * 290));
}

// Answers each request with the next of its replies (a status, a
// Retry-After, a body) or fails it as a broken connection would, and counts.
class ScriptedApi : public http::RoundTripper {
 public:
  struct Reply {
    // A status of 0 makes the round trip fail as a transport error rather than return a reply.
    int status = 0;  // 0: the connection breaks
    const char* retry_after = nullptr;
    const char* body = "{}";
  };
  explicit ScriptedApi(std::vector<Reply> replies) : replies_(std::move(replies)) {}
  Result<std::unique_ptr<http::Response>> RoundTrip(const http::Request& req) override {
    // Once the script runs out, its last reply repeats. So {{500}} answers every attempt, and the
    // policy's four attempts all fail.
    const Reply& r = replies_.at(std::min(sent, replies_.size() - 1));
    ++sent;
    if (r.status == 0) return Fail(ErrorCode::kUnavailable, "connection reset by peer");
    auto res = std::make_unique<http::Response>();
    res->status_code = r.status;
    res->status = std::to_string(r.status);
    if (r.retry_after) res->header.Set("Retry-After", r.retry_after);
    res->body = std::make_unique<TextBody>(r.body);
    // The request is attached so that messages can name the reply's host.
    res->request = std::make_shared<const http::Request>(req);
    return res;
  }
  size_t sent = 0;

 private:
  std::vector<Reply> replies_;
};

// With a retry policy, reading a job is tried again after a 5xx, a 429 that
// says when, and a broken connection, with the policy's pauses on the
// client's clock; everything else, and every failure without a policy,
// stands at once. Creating a job is never repeated.
TEST(ServicesTest, RetriesOfJobReadsAreChosenByTheOptions) {
  using std::chrono::milliseconds;
  using Reply = ScriptedApi::Reply;
  const char* done = R"({"id":"j1","status":"done"})";
  struct Case {
    const char* name;
    std::vector<Reply> replies;
    bool retry;
    const char* want_error;  // null: the job
    size_t sent;
    std::vector<milliseconds> pauses;
  };
  const Case cases[] = {
      {"503, broken, 502, then the job", {{503}, {0}, {502}, {200, nullptr, done}}, true, nullptr, 4,
       {milliseconds(100), milliseconds(200), milliseconds(300)}},
      {"429 waits as long as asked", {{429, "2"}, {200, nullptr, done}}, true, nullptr, 2, {milliseconds(2000)}},
      {"503 with Retry-After", {{503, "1"}, {200, nullptr, done}}, true, nullptr, 2, {milliseconds(1000)}},
      {"429 without Retry-After stands", {{429}}, true, "unexpected status code 429", 1, {}},
      {"too long a Retry-After", {{429, "61"}}, true, "service asked to retry after 61 s", 1, {}},
      {"404 stands", {{404, nullptr, R"({"message":"no such job"})"}}, true,
       "unexpected status code 404: no such job", 1, {}},
      {"attempts run out", {{500}}, true, "unexpected status code 500", 4,
       {milliseconds(100), milliseconds(200), milliseconds(300)}},
      {"no policy: the first error", {{503}, {200, nullptr, done}}, false, "unexpected status code 503", 1, {}},
      {"no policy: a broken connection", {{0}, {200, nullptr, done}}, false,
       "Get \"https://api.example.com/api/export/j1\": connection reset by peer", 1, {}},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    auto api = std::make_shared<ScriptedApi>(k.replies);
    auto clock = std::make_shared<testing::FakeClock>();
    ClientOptions opts;
    opts.clock = clock;
    if (k.retry) {
      retry::Policy policy;
      policy.attempts = 4;
      policy.first_pause = milliseconds(100);
      policy.longest_pause = milliseconds(300);
      opts.retry = policy;
    }
    auto c = NewClient(std::make_shared<http::Client>(api), "tok", opts);
    c->BaseUrl = *Url::Parse("https://api.example.com/api/");
    auto got = c->Export->GetExportJob(Context::Background(), "j1");
    if (k.want_error) {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().message(), k.want_error);
    } else {
      ASSERT_TRUE(got) << got.error().message();
      EXPECT_EQ(got->Id, "j1");
    }
    EXPECT_EQ(api->sent, k.sent);
    EXPECT_EQ(clock->sleeps(), std::vector<testing::FakeClock::Duration>(k.pauses.begin(), k.pauses.end()));
  }

  // A pause ends with the context.
  auto api = std::make_shared<ScriptedApi>(std::vector<Reply>{{503}});
  auto clock = std::make_shared<testing::FakeClock>();
  ClientOptions opts;
  opts.clock = clock;
  // With the default policy the first failure leads to a pause, which on_sleep cancels, so only
  // one request is sent.
  opts.retry = retry::Policy{};
  auto c = NewClient(std::make_shared<http::Client>(api), "tok", opts);
  c->BaseUrl = *Url::Parse("https://api.example.com/api/");
  CancelSource cancel;
  clock->on_sleep = [&](auto) { cancel.Cancel(); };
  auto got = c->Export->GetExportJob(cancel.context(), "j1");
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), ErrCanceled);
  EXPECT_EQ(api->sent, 1u);

  // Creating a job is not safe to repeat.
  clock->on_sleep = nullptr;
  ExportConfig cfg;
  cfg.Center = Cord{{13.4, 52.52}};
  // The script keeps answering 503, and CreateExport stops after one send, taking `sent` from 1 to
  // 2.
  ASSERT_FALSE(c->SimpleExport->CreateExport(Context::Background(), cfg));
  EXPECT_EQ(api->sent, 2u);
}

// A wait given no clock of its own sleeps on the client's: one fake clock
// in ClientOptions serves the rate window, the retries and the polls.
TEST(ServicesTest, AWaitWithoutAClockOfItsOwnSleepsOnTheClients) {
  using Reply = ScriptedApi::Reply;
  auto api = std::make_shared<ScriptedApi>(std::vector<Reply>{{200, nullptr, R"({"id":"j1","status":"running"})"},
                                                              {200, nullptr, R"({"id":"j1","status":"done"})"}});
  auto clock = std::make_shared<testing::FakeClock>();
  ClientOptions opts;
  opts.clock = clock;
  auto c = NewClient(std::make_shared<http::Client>(api), "tok", opts);
  c->BaseUrl = *Url::Parse("https://api.example.com/api/");
  ExportJob job;
  job.Id = "j1";
  auto got = c->Export->WaitForExportJob(Context::Background(), job);
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_TRUE(got->IsDone());
  // Both waits sleep on the clock given in ClientOptions, 3 s and then 4 s.
  EXPECT_EQ(clock->sleeps(), (std::vector<testing::FakeClock::Duration>{std::chrono::seconds(3), std::chrono::seconds(4)}));
}

TEST(ServicesTest, JobIdentifiersCannotNameAnotherPath) {
  ApiStub stub;
  auto c = ClientFor(stub);
  struct Case { const char* id; const char* path; };
  // The id is escaped as a single path segment: '/' becomes %2F, "." and ".." are fully
  // percent-encoded so they are not dot segments, and space, '?' and '#' are encoded.
  const Case cases[] = {
      {"abc", "/api/export/abc"},
      {"a-b_c.d~e", "/api/export/a-b_c.d~e"},
      {"../simple", "/api/export/..%2Fsimple"},
      {"..", "/api/export/%2E%2E"},
      {".", "/api/export/%2E"},
      {"a b?c#d", "/api/export/a%20b%3Fc%23d"},
      {"--", "/api/export/--"},
  };
  for (const auto& k : cases) {
    (void)c->Export->GetExportJob(Context::Background(), k.id);
    EXPECT_EQ(stub.requests().back().target, k.path) << k.id;
  }
  // "export/" alone would ask for the collection.
  size_t before = stub.count();
  // An empty id is refused before sending, and the stub's count stays the same.
  auto none = c->Export->GetExportJob(Context::Background(), "");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message(), "invalid export job id \"\"");
  EXPECT_EQ(stub.count(), before);
}

TEST(ServicesTest, GetAndCreateDecodeTheJob) {
  ApiStub stub;
  // Field names match in any case ("ID", "Status"), and a price of 250 comes back as PriceEUR()
  // 2.5.
  stub.Answer("/api/export/j1", 200,
              R"({"ID":"j1","Status":"done","price":250,"download_url":"http://dl/x.zip"})");
  stub.Answer("/api/export/simple", 201, R"({"id":"j2","status":"pending"})");
  auto c = ClientFor(stub);
  auto got = c->Export->GetExportJob(Context::Background(), "j1");
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(got->Id, "j1");
  EXPECT_TRUE(got->IsDone());
  EXPECT_EQ(got->PriceEUR(), 2.5);
  EXPECT_EQ(got->Download_url.String(), "http://dl/x.zip");

  ExportConfig cfg;
  cfg.Center = Cord{{13.4, 52.52}};
  auto made = c->SimpleExport->CreateExport(Context::Background(), cfg);
  ASSERT_TRUE(made) << made.error().message();
  EXPECT_EQ(made->Id, "j2");
  EXPECT_EQ(stub.requests().back().method, "POST");
  // Only the center that was set appears in the body, ending in a newline.
  EXPECT_EQ(stub.requests().back().body, "{\"center\":[13.4,52.52]}\n");

  cfg.Bbox = BBox{{13.5, 52.5, 13.4, 52.6}};
  cfg.Center = Cord{{200, 0}};
  size_t before = stub.count();
  // The bounding box's lonMin of 13.5 is above its lonMax of 13.4. The config is refused with the
  // bbox message, and nothing reaches the stub.
  made = c->SimpleExport->CreateExport(Context::Background(), cfg);
  ASSERT_FALSE(made);
  EXPECT_EQ(made.error().message(), "lonMin must be less than lonMax");
  EXPECT_EQ(stub.count(), before);

  got = c->Export->GetExportJob(Context::Background(), "missing");
  ASSERT_FALSE(got);
  // The stub answers an unknown path with 404 and "no such path", which becomes the error's
  // message.
  EXPECT_EQ(got.error().message(), "unexpected status code 404: no such path");
  EXPECT_EQ(StatusCode(got.error()), 404);
}

}  // namespace
}  // namespace quarrix
