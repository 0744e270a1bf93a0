/*
 * Tests for Server over real loopback sockets. RawConn is used so that each test can write exact
 * request bytes and check exact reply bytes. Together they cover keep-alive, pipelining, HEAD,
 * malformed requests, Expect: 100-continue, and handlers that send nothing, drop mid-body or
 * stall. They also check that Stop stays prompt with stalled peers. Every test starts its own
 * server through the ServerTest fixture on a port the system chooses.
 */
#include "sandbox/http_server.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "sandbox/raw_client.h"

namespace sandbox {
namespace {

using testing::RawConn;
using namespace std::chrono_literals;

// Describes each request in the reply body, so that tests can see what the
// handler was given.
void Echo(const Request& req, Conn& c) {
  // The path and query are echoed raw, so a test can see that no percent-decoding took place.
  std::string out = req.method + " " + req.path + " q=" + req.query +
                    " body=" + req.body + "\n";
  for (const auto& [n, v] : req.headers) out += n + "=" + v + "\n";
  Reply(c, 200, "text/plain", out);
}

class ServerTest : public ::testing::Test {
 protected:
  void Serve(Handler h) {
    server_ = std::make_unique<Server>(std::move(h));
    auto st = server_->Start();
    ASSERT_TRUE(st.has_value()) << st.error().message();
  }
  RawConn Dial() {
    auto c = RawConn::Dial(server_->port());
    EXPECT_TRUE(c.has_value());
    return std::move(*c);
  }
  // Stops the server on another thread and reports whether it finished
  // within a generous bound: a hang fails the test instead of stalling CI.
  bool StopFinishes() {
    auto done = std::async(std::launch::async, [this] { server_->Stop(); });
    return done.wait_for(20s) == std::future_status::ready;
  }
  std::unique_ptr<Server> server_;
};

TEST_F(ServerTest, UrlNamesLoopbackAndPort) {
  Serve(Echo);
  EXPECT_GT(server_->port(), 0);
  EXPECT_EQ(server_->url(), "http://127.0.0.1:" + std::to_string(server_->port()));
}

TEST_F(ServerTest, KeepAliveServesSequentialAndPipelinedRequests) {
  std::atomic<int> calls{0};
  Serve([&](const Request& r, Conn& c) { ++calls; Echo(r, c); });
  RawConn conn = Dial();
  // The query "x=%41" must come back unchanged, not decoded to "A".
  ASSERT_TRUE(conn.Send("GET /a?x=%41 HTTP/1.1\r\nHost: h\r\n\r\n"));
  auto r1 = conn.ReadResponse();
  ASSERT_TRUE(r1.has_value());
  EXPECT_EQ(r1->status, 200);
  EXPECT_EQ(r1->body, "GET /a q=x=%41 body=\nHost=h\n");
  // The POST body is followed by a stray CRLF before the next request line, which the server must
  // skip, and both requests arrive in one send.
  ASSERT_TRUE(conn.Send(
      "POST /b HTTP/1.1\r\nContent-Length: 5\r\n\r\nhello"
      "\r\nGET /c HTTP/1.1\r\nX-A: 1\r\nX-B: 2\r\n\r\n"));
  auto r2 = conn.ReadResponse();
  auto r3 = conn.ReadResponse();
  ASSERT_TRUE(r2.has_value() && r3.has_value());
  EXPECT_EQ(r2->body, "POST /b q= body=hello\nContent-Length=5\n");
  EXPECT_EQ(r3->body, "GET /c q= body=\nX-A=1\nX-B=2\n");
  // All three replies carried a Content-Length, so the connection must still be open afterwards.
  EXPECT_FALSE(conn.PeerClosed(100ms));
  EXPECT_EQ(calls, 3);
}

TEST_F(ServerTest, ConnectionClosesWhenTheRequestAsksOrTheVersionIsOld) {
  Serve(Echo);
  const char* requests[] = {
      "GET / HTTP/1.1\r\nConnection: close\r\n\r\n",
      "GET / HTTP/1.0\r\n\r\n",
  };
  for (const char* req : requests) {
    RawConn conn = Dial();
    ASSERT_TRUE(conn.Send(req));
    auto r = conn.ReadResponse();
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->status, 200);
    EXPECT_TRUE(conn.PeerClosed(5s)) << req;
  }
}

// No Content-Length is sent, so the reply can only end by closing the connection.
TEST_F(ServerTest, ReplyWithoutLengthEndsWithTheConnection) {
  Serve([](const Request&, Conn& c) {
    c.WriteHead(200, {{"Content-Type", "text/plain"}});
    c.Write("abc");
    c.Write("def");
  });
  std::string wire = testing::Exchange(server_->port(), "GET / HTTP/1.1\r\n\r\n");
  // Nothing is added to what the handler wrote.
  EXPECT_EQ(wire, "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n\r\nabcdef");
}

TEST_F(ServerTest, HeadRepliesCarryNoBodyAndKeepTheConnection) {
  Serve([](const Request&, Conn& c) { Reply(c, 200, "text/plain", "0123456789"); });
  RawConn conn = Dial();
  ASSERT_TRUE(conn.Send("HEAD / HTTP/1.1\r\n\r\nGET / HTTP/1.1\r\n\r\n"));
  // true tells the reader to expect no body despite Content-Length 10. The GET after it then reads
  // cleanly only if the HEAD reply really had no body bytes.
  auto head = conn.ReadResponse(/*head_request=*/true);
  ASSERT_TRUE(head.has_value());
  EXPECT_EQ(head->Header("Content-Length"), "10");
  auto get = conn.ReadResponse();
  ASSERT_TRUE(get.has_value());
  EXPECT_EQ(get->body, "0123456789");
}

TEST_F(ServerTest, MalformedRequestsAreRefusedAndClosed) {
  std::atomic<int> calls{0};
  Serve([&](const Request& r, Conn& c) { ++calls; Echo(r, c); });
  struct Case {
    std::string request;
    const char* status_line;
  } cases[] = {
      {"GARBAGE\r\n\r\n", "HTTP/1.1 400 Bad Request\r\n"},
      {"GET / HTTP/1.1\r\nBad Header\r\n\r\n", "HTTP/1.1 400 Bad Request\r\n"},
      {"POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n",
       "HTTP/1.1 411 Length Required\r\n"},
      {"GET / HTTP/1.1\r\nX: " + std::string(70000, 'a') + "\r\n\r\n",
       "HTTP/1.1 431 Request Header Fields Too Large\r\n"},
      {"GET / HTTP/3\r\n\r\n", "HTTP/1.1 505 HTTP Version Not Supported\r\n"},
  };
  // Each request in the table arrives after a valid request and before another one.
  for (const Case& c : cases) {
    // A valid request first: the refusal must also end a kept-alive
    // connection, with nothing served after it.
    std::string wire = testing::Exchange(
        server_->port(), "GET /ok HTTP/1.1\r\n\r\n" + c.request + "GET /x HTTP/1.1\r\n\r\n");
    // The search starts at 1 to skip the reply to GET /ok and find the refusal.
    size_t second = wire.find("HTTP/1.1 ", 1);
    ASSERT_NE(second, std::string::npos) << c.request.substr(0, 40);
    EXPECT_EQ(wire.substr(second, std::string(c.status_line).size()), c.status_line);
    // No third reply means GET /x was never served once the refusal was sent.
    EXPECT_EQ(wire.find("HTTP/1.1 ", second + 1), std::string::npos);
  }
  // Only the five GET /ok requests reach the handler, one per case.
  EXPECT_EQ(calls, 5);
}

TEST_F(ServerTest, ExpectContinueGetsAnInterimReply) {
  Serve(Echo);
  RawConn conn = Dial();
  // The body is held back, so the server must send the interim 100 before it reads on.
  ASSERT_TRUE(conn.Send("PUT /u HTTP/1.1\r\nContent-Length: 3\r\nExpect: 100-continue\r\n\r\n"));
  auto interim = conn.ReadResponse();
  ASSERT_TRUE(interim.has_value());
  EXPECT_EQ(interim->status, 100);
  ASSERT_TRUE(conn.Send("xyz"));
  auto r = conn.ReadResponse();
  ASSERT_TRUE(r.has_value());
  EXPECT_TRUE(r->body.starts_with("PUT /u q= body=xyz\n"));
}

TEST_F(ServerTest, HandlerThatSendsNothingYields500) {
  Serve([](const Request&, Conn&) {});
  RawConn conn = Dial();
  ASSERT_TRUE(conn.Send("GET / HTTP/1.1\r\n\r\n"));
  auto r = conn.ReadResponse();
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->status, 500);
}

// After Drop, Write fails and the count stays at the 4 bytes sent before it.
TEST_F(ServerTest, DropEndsTheReplyMidBody) {
  Serve([](const Request&, Conn& c) {
    c.WriteHead(200, {{"Content-Length", "10"}});
    c.Write("abcd");
    c.Drop();
    EXPECT_FALSE(c.Write("efgh"));
    EXPECT_EQ(c.body_bytes_written(), 4);
  });
  RawConn conn = Dial();
  ASSERT_TRUE(conn.Send("GET / HTTP/1.1\r\n\r\n"));
  auto r = conn.ReadResponse();
  ASSERT_TRUE(r.has_value());
  EXPECT_FALSE(r->complete);
  EXPECT_EQ(r->body, "abcd");
}

// The handler returns with 4 of 10 promised bytes, so the connection cannot be kept for a next
// request.
TEST_F(ServerTest, ShortReplyClosesInsteadOfReusingTheConnection) {
  Serve([](const Request&, Conn& c) {
    c.WriteHead(200, {{"Content-Length", "10"}});
    c.Write("abcd");
  });
  RawConn conn = Dial();
  ASSERT_TRUE(conn.Send("GET / HTTP/1.1\r\n\r\n"));
  auto r = conn.ReadResponse();
  ASSERT_TRUE(r.has_value());
  EXPECT_FALSE(r->complete);
}

TEST_F(ServerTest, WaitEndsWhenThePeerGoes) {
  std::promise<bool> waited;
  Serve([&](const Request&, Conn& c) {
    c.WriteHead(200, {{"Content-Length", "10"}});
    waited.set_value(c.Wait(60s));
  });
  {
    RawConn conn = Dial();
    ASSERT_TRUE(conn.Send("GET / HTTP/1.1\r\n\r\n"));
    // Leaving this scope closes the client once one reply byte has arrived, which must end Wait
    // long before 60 s.
    ASSERT_TRUE(conn.ReadUpTo(1, 10s).size() == 1);
  }
  auto f = waited.get_future();
  ASSERT_EQ(f.wait_for(20s), std::future_status::ready);
  EXPECT_FALSE(f.get());
}

TEST_F(ServerTest, StopIsPromptWithAPeerThatStoppedReading) {
  std::atomic<bool> writing{false};
  std::atomic<bool> returned{false};
  Serve([&](const Request&, Conn& c) {
    // A length of 2^40 bytes keeps the handler writing 64 KiB chunks until the client, reading
    // only one byte, fills the buffers and blocks it.
    c.WriteHead(200, {{"Content-Length", std::to_string(1LL << 40)}});
    std::string chunk(1 << 16, 'x');
    writing = true;
    while (c.Write(chunk)) {
    }
    returned = true;
  });
  RawConn conn = Dial();
  ASSERT_TRUE(conn.Send("GET / HTTP/1.1\r\n\r\n"));
  ASSERT_EQ(conn.ReadUpTo(1, 10s).size(), 1u);
  while (!writing) std::this_thread::yield();
  EXPECT_TRUE(StopFinishes());
  // Stop must make the blocked Write return false, so that the handler itself returns.
  EXPECT_TRUE(returned);
}

TEST_F(ServerTest, StopEndsWaitingHandlersAndIdleConnections) {
  std::atomic<int> gone{0};
  Serve([&](const Request&, Conn& c) {
    c.WriteHead(200, {{"Content-Length", "10"}});
    c.WaitUntilGone();
    ++gone;
  });
  RawConn stalled = Dial();
  // This connection sends no request, so it tests that Stop also closes a connection idle between
  // requests.
  RawConn idle = Dial();
  ASSERT_TRUE(stalled.Send("GET / HTTP/1.1\r\n\r\n"));
  ASSERT_FALSE(stalled.ReadUpTo(1, 10s).empty());
  EXPECT_TRUE(StopFinishes());
  EXPECT_EQ(gone, 1);
  EXPECT_TRUE(idle.PeerClosed(1s));
}

TEST_F(ServerTest, CurlReusesTheConnection) {
  Serve(Echo);
  int code = 0;
  // curl fetches two URLs in one run, and its -v log must show that the second one reused the
  // first connection.
  std::string out = testing::RunCurl(
      "-v -o /dev/null -o /dev/null " + server_->url() + "/a " + server_->url() + "/b",
      &code);
  EXPECT_EQ(code, 0) << out;
  EXPECT_NE(out.find("Re-using existing connection"), std::string::npos) << out;
}

}  // namespace
}  // namespace sandbox
