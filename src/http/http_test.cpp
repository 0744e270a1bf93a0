#include "quarrix/http.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <filesystem>
#include <map>
#include <mutex>
#include <thread>

#include "http/curl_transport.h"
#include "http/timeouts.h"
#include "sandbox/http_server.h"
#include "sandbox/serve_content.h"
#include "tests/support/fake_clock.h"

namespace quarrix::http {
namespace {

using sandbox::Conn;
using sandbox::HeaderList;

std::string ReadAll(ReadCloser& body) {
  std::string out;
  char buf[7000];
  for (;;) {
    auto n = body.Read(buf);
    EXPECT_TRUE(n) << n.error().message();
    if (!n || *n == 0) return out;
    out.append(buf, *n);
  }
}

// A loopback server whose paths are answered by handlers set per test; it
// keeps the last request seen on each path.
class HttpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server_ = std::make_unique<sandbox::Server>([this](const sandbox::Request& r, Conn& c) {
      sandbox::Handler h;
      {
        std::lock_guard lock(mu_);
        seen_[r.path] = r;
        h = routes_[r.path];
      }
      if (h) h(r, c);
      else sandbox::Reply(c, 404, "text/plain", "no route");
    });
    ASSERT_TRUE(server_->Start());
  }
  // Handlers may still run on the server's threads while a test ends: the
  // server stops before anything they use goes away.
  void TearDown() override { server_->Stop(); }

  void Route(const std::string& path, sandbox::Handler h) {
    std::lock_guard lock(mu_);
    routes_[path] = std::move(h);
  }
  // Serves a resource at `path`; the fixture keeps it alive.
  template <class... Args>
  sandbox::Resource& Serve(const std::string& path, Args&&... args) {
    auto res = std::make_shared<sandbox::Resource>(std::forward<Args>(args)...);
    Route(path, [res](const sandbox::Request& r, Conn& c) { res->Serve(r, c); });
    return *res;
  }
  sandbox::Request Seen(const std::string& path) {
    std::lock_guard lock(mu_);
    return seen_[path];
  }
  std::string Url(const std::string& path) { return server_->url() + path; }

  // Stops the server when it goes out of scope. Declared after the locals a
  // handler uses, it ends the handlers before those locals go, even when an
  // assertion returns early or the client walked away mid-reply.
  struct StopServerFirst {
    sandbox::Server& server;
    ~StopServerFirst() { server.Stop(); }
  };

  std::unique_ptr<sandbox::Server> server_;
  std::mutex mu_;
  std::map<std::string, sandbox::Handler> routes_;
  std::map<std::string, sandbox::Request> seen_;
};

TEST_F(HttpTest, GetSendsHeadersAndReadsTheWholeBody) {
  std::string big(300000, 'x');
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>('a' + i % 26);
  Route("/a", [&](const sandbox::Request&, Conn& c) {
    sandbox::Reply(c, 200, "text/plain", big, {{"X-Thing", "one"}, {"X-Thing", "two"}});
  });
  StopServerFirst stop{*server_};
  auto req = NewRequest("GET", Url("/a"));
  ASSERT_TRUE(req);
  req->header.Set("Accept", "application/json");
  req->header.Set("User-Agent", "tester <&>");
  auto res = Client().Do(*req);
  ASSERT_TRUE(res) << res.error().message();
  EXPECT_EQ((*res)->status_code, 200);
  EXPECT_EQ((*res)->status, "200 OK");
  EXPECT_EQ((*res)->content_length, 300000);
  EXPECT_EQ((*res)->header.Get("content-type"), "text/plain");
  EXPECT_EQ((*res)->header.Values("X-Thing"), (std::vector<std::string>{"one", "two"}));
  EXPECT_EQ((*res)->request->url.String(), Url("/a"));
  EXPECT_EQ(ReadAll(*(*res)->body), big);

  sandbox::Request seen = Seen("/a");
  EXPECT_EQ(seen.version, "HTTP/1.1");
  EXPECT_EQ(seen.Header("Accept"), "application/json");
  EXPECT_EQ(seen.Header("User-Agent"), "tester <&>");
  EXPECT_FALSE(seen.HasHeader("Accept-Encoding"));
  EXPECT_FALSE(seen.HasHeader("Expect"));
}

TEST_F(HttpTest, PostCarriesItsBody) {
  Route("/p", [](const sandbox::Request& r, Conn& c) {
    sandbox::Reply(c, 201, "application/json", r.body);
  });
  std::string body(5000, 'b');
  body += "\n";
  auto req = NewRequest("POST", Url("/p"), std::make_shared<const std::string>(body));
  ASSERT_TRUE(req);
  req->header.Set("Content-Type", "application/json");
  auto res = Client().Do(*req);
  ASSERT_TRUE(res) << res.error().message();
  EXPECT_EQ((*res)->status_code, 201);
  EXPECT_EQ(ReadAll(*(*res)->body), body);
  EXPECT_EQ(Seen("/p").method, "POST");
  EXPECT_EQ(Seen("/p").Header("Content-Length"), "5001");
  EXPECT_EQ(Seen("/p").Header("Content-Type"), "application/json");
}

// Reading ten bytes of a large body and closing must not fetch the rest:
// the transfer is paused while nobody reads.
TEST_F(HttpTest, ClosingEarlyLeavesTheRestOfTheBodyUnsent) {
  auto content = std::make_shared<const std::string>(64 << 20, 'z');
  auto& resource = Serve("/big", content);
  auto req = NewRequest("GET", Url("/big"));
  auto res = Client().Do(*req);
  ASSERT_TRUE(res) << res.error().message();
  char ten[10];
  auto n = (*res)->body->Read(ten);
  ASSERT_TRUE(n);
  EXPECT_GT(*n, 0u);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // let buffers fill
  ASSERT_TRUE((*res)->body->Close());
  ASSERT_TRUE((*res)->body->Close());  // twice is harmless
  EXPECT_LT(resource.stats().body_bytes, 16 << 20);
}

// A reply whose caller wants only its first bytes: once they are read,
// the receive window lets next to nothing more reach this side, however
// long the body waits unread. Reading on still brings the rest.
//
// The reading thread moves the window's edge along as bytes arrive; while
// it is off the processor, each byte that arrives moves the edge by one
// more. A real link brings little in that time, but an unpaced loopback
// sender brings up to a megabyte in a millisecond, and on a loaded machine
// that alone went past any bound worth testing. The body therefore comes at
// a fast link's pace (256 Mbit/s). The narrowed window then lets 20 to
// 130 KiB past the bytes wanted here; a machine busy compiling kept the
// reader off the processor for 10 ms, which let in 320 KiB, and the bound
// leaves it 16 ms. An unlimited window lets in 128 KiB to 1.8 MiB, as the
// kernel's autotuning of the buffer goes: this catches a window that is
// never narrowed in some runs only. What crosses a shaped link is
// measured by the bench (its link-bytes column).
TEST_F(HttpTest, TheWindowStopsNearTheBytesWanted) {
  constexpr int64_t kWanted = 1 << 20;
  auto content = std::make_shared<const std::string>(64 << 20, 'w');
  const sandbox::ServeOptions paced{.rate_bytes_per_sec = 32'000'000};
  auto& stopping = Serve("/stop", content, paced);
  Serve("/on", content, paced);
  for (bool read_on : {true, false}) {
    SCOPED_TRACE(read_on ? "read on" : "stop at the bytes wanted");
    auto req = NewRequest("GET", Url(read_on ? "/on" : "/stop"));
    req->body_wanted = kWanted;
    auto res = Client().Do(*req);
    ASSERT_TRUE(res) << res.error().message();
    std::string got(read_on ? 3 * kWanted : kWanted, '\0');
    auto n = ReadFull(*(*res)->body, got);
    ASSERT_TRUE(n) << n.error().message();
    EXPECT_TRUE(got == content->substr(0, got.size()));
    if (read_on) continue;
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // let buffers fill
    ASSERT_TRUE((*res)->body->Close());
    server_->Stop();  // the handler counts what reached this side
    EXPECT_LT(stopping.stats().delivered_bytes, kWanted + 512 * 1024);
  }
}

TEST_F(HttpTest, RedirectsAreFollowedAndTheFinalRequestReported) {
  Route("/final", [](const sandbox::Request& r, Conn& c) {
    sandbox::Reply(c, 200, "text/plain", "done", {{"X-Final", "yes"}});
  });
  Route("/start", [&](const sandbox::Request&, Conn& c) {
    sandbox::Reply(c, 302, "text/plain", "moved", {{"Location", "/final"}, {"X-First", "yes"}});
  });
  auto req = NewRequest("GET", Url("/start"));
  req->header.Set("Authorization", "Bearer same-host");
  auto res = Client().Do(*req);
  ASSERT_TRUE(res) << res.error().message();
  EXPECT_EQ((*res)->status_code, 200);
  EXPECT_EQ((*res)->request->url.String(), Url("/final"));
  EXPECT_EQ((*res)->header.Get("X-Final"), "yes");
  EXPECT_FALSE((*res)->header.Has("X-First"));  // headers of the final reply only
  EXPECT_EQ(ReadAll(*(*res)->body), "done");
  EXPECT_EQ(Seen("/final").Header("Authorization"), "Bearer same-host");
}

TEST_F(HttpTest, CredentialsStayBehindWhenARedirectChangesHost) {
  std::string other = "http://localhost:" + std::to_string(server_->port()) + "/elsewhere";
  Route("/hop", [&](const sandbox::Request&, Conn& c) {
    sandbox::Reply(c, 302, "text/plain", "", {{"Location", other}});
  });
  StopServerFirst stop{*server_};
  Route("/elsewhere", [](const sandbox::Request&, Conn& c) {
    sandbox::Reply(c, 200, "text/plain", "there");
  });
  auto req = NewRequest("GET", Url("/hop"));
  req->header.Set("Authorization", "Bearer secret-token");
  auto res = Client().Do(*req);
  ASSERT_TRUE(res) << res.error().message();
  EXPECT_EQ(ReadAll(*(*res)->body), "there");
  EXPECT_FALSE(Seen("/elsewhere").HasHeader("Authorization"));
  EXPECT_FALSE((*res)->request->header.Has("Authorization"));
  EXPECT_EQ((*res)->request->url.String(), other);
}

TEST_F(HttpTest, TransportFailuresNameMethodAndUrl) {
  Route("/none", nullptr);
  int port = server_->port();
  server_->Stop();
  auto req = NewRequest("GET", "http://127.0.0.1:" + std::to_string(port) + "/x");
  auto res = Client().Do(*req);
  ASSERT_FALSE(res);
  std::string want = "Get \"http://127.0.0.1:" + std::to_string(port) + "/x\": ";
  EXPECT_EQ(res.error().message().substr(0, want.size()), want) << res.error().message();

  auto post = NewRequest("POST", "http://u:pw@127.0.0.1:" + std::to_string(port) + "/y");
  res = Client().Do(*post);
  ASSERT_FALSE(res);
  EXPECT_EQ(res.error().message().find("pw"), std::string::npos) << res.error().message();
  EXPECT_EQ(res.error().message().rfind("Post \"http://u:xxxxx@", 0), 0u) << res.error().message();

  auto ftp = NewRequest("GET", "file:///etc/passwd");
  res = Client().Do(*ftp);
  ASSERT_FALSE(res);  // only http and https are spoken
}

TEST_F(HttpTest, HeaderValuesThatWouldSplitTheRequestAreRefusedWithoutShowingThem) {
  auto req = NewRequest("GET", Url("/a"));
  req->header.Set("Authorization", "Bearer abc\r\nX-Evil: 1");
  auto res = Client().Do(*req);
  ASSERT_FALSE(res);
  EXPECT_EQ(res.error().message().find("abc"), std::string::npos) << res.error().message();
  EXPECT_NE(res.error().message().find("\"Authorization\""), std::string::npos);
}

TEST_F(HttpTest, BodyCutShortIsUnexpectedEof) {
  sandbox::ServeOptions opt;
  opt.short_by = 1000;
  Serve("/short", std::make_shared<const std::string>(100000, 'q'), opt);
  auto res = Client().Do(*NewRequest("GET", Url("/short")));
  ASSERT_TRUE(res);
  char buf[65536];
  Result<size_t> n;
  size_t total = 0;
  while ((n = (*res)->body->Read(buf)) && *n > 0) total += *n;
  ASSERT_FALSE(n);
  EXPECT_EQ(n.error(), ErrUnexpectedEOF);
  EXPECT_EQ(total, 99000u);
}

TEST_F(HttpTest, AStalledTransferFailsNamingTheHost) {
  sandbox::ServeOptions opt;
  opt.stall_after = 100;
  Serve("/stall", std::make_shared<const std::string>(100000, 's'), opt);
  TransportOptions topts;
  topts.stall_timeout = std::chrono::milliseconds(300);
  Client client(NewTransport(topts));
  auto res = client.Do(*NewRequest("GET", Url("/stall")));
  ASSERT_TRUE(res) << res.error().message();
  char buf[1000];
  Result<size_t> n;
  while ((n = (*res)->body->Read(buf)) && *n > 0) {
  }
  ASSERT_FALSE(n);
  EXPECT_EQ(n.error().message(),
            "no data from 127.0.0.1:" + std::to_string(server_->port()) + " for 300 ms");
}

// The stall watch measures on the transport's clock: an hour of stall limit
// passes as soon as that clock says so.
TEST_F(HttpTest, TheStallWatchReadsTheTransportsClock) {
  sandbox::ServeOptions opt;
  opt.stall_after = 100;
  Serve("/stall", std::make_shared<const std::string>(100000, 's'), opt);
  auto clock = std::make_shared<testing::FakeClock>();
  TransportOptions topts;
  topts.stall_timeout = std::chrono::hours(1);
  Client client(NewCurlTransport(topts, clock));
  auto res = client.Do(*NewRequest("GET", Url("/stall")));
  ASSERT_TRUE(res) << res.error().message();
  std::atomic<bool> finished{false};
  std::jthread mover([&] {
    while (!finished) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      clock->Advance(std::chrono::hours(2));
    }
  });
  char buf[1000];
  Result<size_t> n;
  while ((n = (*res)->body->Read(buf)) && *n > 0) {
  }
  finished = true;
  ASSERT_FALSE(n);
  EXPECT_EQ(n.error().message(),
            "no data from 127.0.0.1:" + std::to_string(server_->port()) + " for 3600 seconds");
  EXPECT_TRUE(n.error().Is(ErrStalled));
}

// Limits of any length reach libcurl and the stall watch without wrapping
// around: the longest serve as "long enough", the negative ones have run
// out at once.
TEST(TransportLimits, SaturateOnTheWayToLibcurlAndTheStallWatch) {
  using std::chrono::milliseconds;
  using Steady = std::chrono::steady_clock::duration;
  EXPECT_EQ(CurlConnectTimeoutMs(milliseconds(30000)), 30000L);
  EXPECT_EQ(CurlConnectTimeoutMs(milliseconds::max()), long{INT_MAX});
  EXPECT_EQ(CurlConnectTimeoutMs(milliseconds(0)), 1L);
  EXPECT_EQ(CurlConnectTimeoutMs(milliseconds::min()), 1L);
  EXPECT_EQ(StallTimeLeft(milliseconds(300), milliseconds(100)), milliseconds(200));
  EXPECT_EQ(StallTimeLeft(milliseconds::min(), Steady(1000000)), milliseconds::min());
  EXPECT_EQ(StallTimeLeft(milliseconds::max(), Steady::min()), milliseconds::max());
  EXPECT_LE(StallTimeLeft(milliseconds(-1), Steady::zero()).count(), 0);
}

TEST_F(HttpTest, TransportLimitsOfAnyLength) {
  using std::chrono::milliseconds;
  Serve("/r", std::make_shared<const std::string>(100000, 'r'));
  struct Row {
    const char* name;
    milliseconds connect, stall;
    bool stalls;
  };
  const Row rows[] = {
      {"the longest", milliseconds::max(), milliseconds::max(), false},
      {"2^40 s", std::chrono::duration_cast<milliseconds>(std::chrono::seconds(1LL << 40)),
       std::chrono::duration_cast<milliseconds>(std::chrono::seconds(1LL << 40)), false},
      {"the shortest stall", milliseconds(30000), milliseconds::min(), true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TransportOptions topts;
    topts.connect_timeout = row.connect;
    topts.stall_timeout = row.stall;
    Client client(NewTransport(topts));
    auto res = client.Do(*NewRequest("GET", Url("/r")));
    if (row.stalls) {
      ASSERT_FALSE(res);
      EXPECT_TRUE(res.error().Is(ErrStalled)) << res.error().message();
      continue;
    }
    ASSERT_TRUE(res) << res.error().message();
    EXPECT_EQ(ReadAll(*(*res)->body).size(), 100000u);
  }
}

TEST_F(HttpTest, CancellingTheContextEndsAWait) {
  sandbox::ServeOptions opt;
  opt.stall_after = 0;
  Serve("/slow", std::make_shared<const std::string>(1000, 's'), opt);
  CancelSource cancel;
  auto req = NewRequest("GET", Url("/slow"));
  req->ctx = cancel.context();
  auto res = Client().Do(*req);
  ASSERT_TRUE(res) << res.error().message();
  std::thread t([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    cancel.Cancel();
  });
  char buf[100];
  auto n = (*res)->body->Read(buf);
  t.join();
  ASSERT_FALSE(n);
  EXPECT_EQ(n.error(), ErrCanceled);
}

// A request whose context has already ended is not sent, even to a server
// that would answer at once.
TEST_F(HttpTest, ARequestWhoseContextHasEndedIsNotSent) {
  std::atomic<int> served{0};
  Route("/quick", [&](const sandbox::Request&, Conn& c) {
    ++served;
    sandbox::Reply(c, 200, "text/plain", "hello");
  });
  StopServerFirst stop{*server_};
  auto warm = NewRequest("GET", Url("/quick"));  // a connection kept for reuse
  auto res = Client().Do(*warm);
  ASSERT_TRUE(res) << res.error().message();
  EXPECT_EQ(ReadAll(*(*res)->body), "hello");
  CancelSource cancel;
  cancel.Cancel();
  for (int i = 0; i < 20; ++i) {
    auto req = NewRequest("GET", Url("/quick"));
    req->ctx = cancel.context();
    auto refused = Client().Do(*req);
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().Is(ErrCanceled)) << refused.error().message();
  }
  EXPECT_EQ(served.load(), 1);
}

// With a spare connection, the request that follows an abandoned reply is
// sent on a connection whose handshake began beside the first one, before
// the first reply was even sent; no third connection is opened.
TEST_F(HttpTest, ASpareConnectionIsReadyBeforeTheFirstReply) {
  std::atomic<bool> early{false};
  std::atomic<uint64_t> first_conn{0};
  std::string big(2'000'000, 'b');
  StopServerFirst stop{*server_};
  Route("/first", [&](const sandbox::Request& r, Conn& c) {
    first_conn = r.connection;
    for (int i = 0; i < 100 && server_->connections() < 2; ++i) {
      c.Wait(std::chrono::milliseconds(20));
    }
    early = server_->connections() >= 2;
    sandbox::Reply(c, 200, "text/plain", big);
  });
  Route("/next", [&](const sandbox::Request& r, Conn& c) {
    sandbox::Reply(c, 200, "text/plain", std::to_string(r.connection));
  });
  TransportOptions topts;
  topts.spare_connection = true;
  Client client(NewTransport(topts));
  auto first = client.Do(*NewRequest("GET", Url("/first")));
  ASSERT_TRUE(first) << first.error().message();
  char buf[100];
  ASSERT_TRUE((*first)->body->Read(buf));
  ASSERT_TRUE((*first)->body->Close());  // far from its end: the connection goes
  auto next = client.Do(*NewRequest("GET", Url("/next")));
  ASSERT_TRUE(next) << next.error().message();
  std::string next_conn = ReadAll(*(*next)->body);
  EXPECT_NE(next_conn, std::to_string(first_conn.load()));
  EXPECT_TRUE(early);
  EXPECT_EQ(server_->connections(), 2u);
}

TEST_F(HttpTest, NoSpareConnectionUnlessAsked) {
  Route("/one", [&](const sandbox::Request&, Conn& c) {
    sandbox::Reply(c, 200, "text/plain", "one");
  });
  Client client(NewTransport());
  auto res = client.Do(*NewRequest("GET", Url("/one")));
  ASSERT_TRUE(res) << res.error().message();
  EXPECT_EQ(ReadAll(*(*res)->body), "one");
  EXPECT_EQ(server_->connections(), 1u);
}

// A program that starts another while a transfer runs does not hand it the
// connection: every socket a transport opens is close-on-exec, with or
// without a spare connection.
TEST_F(HttpTest, ConnectionsAreNotInheritedByChildProcesses) {
  auto content = std::make_shared<const std::string>(4 << 20, 'z');
  Serve("/big", content);
  for (bool spare : {false, true}) {
    SCOPED_TRACE(spare ? "with a spare connection" : "without");
    TransportOptions opts;
    opts.spare_connection = spare;
    Client client(NewTransport(opts));
    auto res = client.Do(*NewRequest("GET", Url("/big")));
    ASSERT_TRUE(res) << res.error().message();
    // The client's sockets to the server, while the reply is still open.
    int connections = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
      int fd = std::stoi(entry.path().filename());
      sockaddr_in peer{};
      socklen_t len = sizeof peer;
      if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &len) != 0 ||
          peer.sin_family != AF_INET || ntohs(peer.sin_port) != server_->port()) {
        continue;
      }
      ++connections;
      EXPECT_TRUE(::fcntl(fd, F_GETFD) & FD_CLOEXEC) << "descriptor " << fd;
    }
    EXPECT_GE(connections, spare ? 2 : 1);
    ASSERT_TRUE((*res)->body->Close());
  }
}

}  // namespace
}  // namespace quarrix::http
