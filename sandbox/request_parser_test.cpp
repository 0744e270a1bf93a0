/*
 * Exercises the HTTP/1.1 head parser by feeding literal request bytes to ParseHead, FindHeadEnd,
 * BodyLength and RequestAllowsKeepAlive, then checking the parsed fields or the status
 * RefusalStatus reports. Table-driven tests pair each malformed or borderline input with the exact
 * status it must be refused with. The BodyLength and keep-alive tables first pass their heads
 * through ParseHead, so they also require the parser to accept those heads.
 */
#include "sandbox/request_parser.h"

#include <gtest/gtest.h>

namespace sandbox {
namespace {

TEST(RequestParser, ParsesRequestLineAndHeadersAsSent) {
  auto req = ParseHead(
      "GET /download/a%2Fb.zip?x=1&y HTTP/1.1\r\n"
      "Host: 127.0.0.1:80\r\n"
      "Range:  bytes=5-\t\r\n"
      "X-Dup: one\r\n"
      "x-dup: two\r\n\r\n");
  ASSERT_TRUE(req.has_value()) << req.error().message();
  EXPECT_EQ(req->method, "GET");
  EXPECT_EQ(req->target, "/download/a%2Fb.zip?x=1&y");
  EXPECT_EQ(req->path, "/download/a%2Fb.zip");  // not decoded
  EXPECT_EQ(req->query, "x=1&y");
  EXPECT_EQ(req->version, "HTTP/1.1");
  ASSERT_EQ(req->headers.size(), 4u);
  // Headers keep the order and name case they were sent in, and the two leading spaces and
  // trailing tab around the Range value are trimmed.
  EXPECT_EQ(req->headers[1], (std::pair<std::string, std::string>{"Range", "bytes=5-"}));
  EXPECT_EQ(req->Header("RANGE"), "bytes=5-");
  // Lookup is case-insensitive and returns the first of duplicate names, while HeaderCount counts
  // both spellings.
  EXPECT_EQ(req->Header("x-DUP"), "one");
  EXPECT_EQ(req->HeaderCount("X-Dup"), 2);
  EXPECT_FALSE(req->HasHeader("Authorization"));
}

TEST(RequestParser, AbsoluteFormTargetAndBareLineFeeds) {
  // Bare LF line ends and HTTP/1.0 are accepted, and an absolute-form target loses its scheme and
  // authority before path and query are split.
  auto req = ParseHead("GET http://localhost:8/a/b?q HTTP/1.0\nHost: x\n\n");
  ASSERT_TRUE(req.has_value());
  EXPECT_EQ(req->path, "/a/b");
  EXPECT_EQ(req->query, "q");
  // An absolute-form target with nothing after the authority yields path "/".
  auto bare = ParseHead("GET http://localhost:8 HTTP/1.1\r\n\r\n");
  ASSERT_TRUE(bare.has_value());
  EXPECT_EQ(bare->path, "/");
}

// The cases are: a missing version, a doubled space, an extra token, a bad method character, a
// target not starting with "/", an unknown HTTP version (505, unlike a foreign protocol's 400),
// bad header lines, a folded line, a bare CR, and control characters.
TEST(RequestParser, RefusesMalformedHeads) {
  struct Case {
    const char* head;
    int status;
  } cases[] = {
      {"GET /\r\n\r\n", 400},
      {"GET  / HTTP/1.1\r\n\r\n", 400},
      {"GET / HTTP/1.1 x\r\n\r\n", 400},
      {"G(T / HTTP/1.1\r\n\r\n", 400},
      {"GET nopath HTTP/1.1\r\n\r\n", 400},
      {"GET / HTTP/2.0\r\n\r\n", 505},
      {"GET / HTCPCP/1.0\r\n\r\n", 400},
      {"GET / HTTP/1.1\r\nNoColon\r\n\r\n", 400},
      {"GET / HTTP/1.1\r\nBad Name: x\r\n\r\n", 400},
      {"GET / HTTP/1.1\r\n: empty\r\n\r\n", 400},
      {"GET / HTTP/1.1\r\nA: b\r\n folded\r\n\r\n", 400},
      {"GET / HTTP/1.1\r\nA: b\rc\r\n\r\n", 400},
      {"GET / HTTP/1.1\r\nA: b\x01\r\n\r\n", 400},
      {"GET /\x7f HTTP/1.1\r\n\r\n", 400},
  };
  for (const Case& c : cases) {
    auto req = ParseHead(c.head);
    ASSERT_FALSE(req.has_value()) << c.head;
    EXPECT_EQ(RefusalStatus(req.error()), c.status) << c.head;
  }
}

TEST(RequestParser, FindsTheEndOfTheHead) {
  // 24 is 16 bytes of request line plus 6 of "A: b\r\n" plus the closing CRLF; with bare LFs it is
  // 15 + 5 + 1 = 21.
  EXPECT_EQ(FindHeadEnd("GET / HTTP/1.1\r\nA: b\r\n\r\nbody"), 24u);
  EXPECT_EQ(FindHeadEnd("GET / HTTP/1.1\nA: b\n\nbody"), 21u);
  EXPECT_EQ(FindHeadEnd("GET / HTTP/1.1\r\nA: b\r\n"), std::string::npos);
  // A lone CR after the last line does not yet make a blank line.
  EXPECT_EQ(FindHeadEnd("GET / HTTP/1.1\r\nA: b\r\n\r"), std::string::npos);
}

// Repeated Content-Length values, even in a comma list, must all agree; a sign, an empty value or
// hex gives 400, a value over the limit or too large to hold gives 413, and any Transfer-Encoding
// gives 411 even alongside a length.
TEST(RequestParser, BodyLength) {
  struct Case {
    const char* headers;
    int64_t length;  // -1: refused with `status`
    int status;
  } cases[] = {
      {"", 0, 0},
      {"Content-Length: 12\r\n", 12, 0},
      {"Content-Length: 12, 12\r\nContent-Length: 12\r\n", 12, 0},
      {"Content-Length: 12\r\nContent-Length: 13\r\n", -1, 400},
      {"Content-Length: +12\r\n", -1, 400},
      {"Content-Length: \r\n", -1, 400},
      {"Content-Length: 0x10\r\n", -1, 400},
      {"Content-Length: 99999999999999999999999\r\n", -1, 413},
      {"Content-Length: 1000001\r\n", -1, 413},
      {"Transfer-Encoding: chunked\r\n", -1, 411},
      {"Transfer-Encoding: gzip\r\nContent-Length: 3\r\n", -1, 411},
  };
  for (const Case& c : cases) {
    // Each case is wrapped in a POST head with its closing blank line.
    auto req = ParseHead(std::string("POST / HTTP/1.1\r\n") + c.headers + "\r\n");
    ASSERT_TRUE(req.has_value()) << c.headers;
    auto n = BodyLength(*req, 1000000);
    if (c.length >= 0) {
      ASSERT_TRUE(n.has_value()) << c.headers;
      EXPECT_EQ(*n, c.length);
    } else {
      ASSERT_FALSE(n.has_value()) << c.headers;
      EXPECT_EQ(RefusalStatus(n.error()), c.status) << c.headers;
    }
  }
}

// Connection tokens match case-insensitively inside comma lists and across repeated Connection
// headers.
TEST(RequestParser, KeepAliveByVersionAndConnectionHeader) {
  struct Case {
    const char* head;
    bool keep;
  } cases[] = {
      {"GET / HTTP/1.1\r\n\r\n", true},
      {"GET / HTTP/1.1\r\nConnection: close\r\n\r\n", false},
      {"GET / HTTP/1.1\r\nConnection: TE, Close\r\n\r\n", false},
      {"GET / HTTP/1.1\r\nConnection: te\r\nconnection: close\r\n\r\n", false},
      {"GET / HTTP/1.0\r\n\r\n", false},
      {"GET / HTTP/1.0\r\nConnection: Keep-Alive\r\n\r\n", true},
  };
  for (const Case& c : cases) {
    auto req = ParseHead(c.head);
    ASSERT_TRUE(req.has_value());
    EXPECT_EQ(RequestAllowsKeepAlive(*req), c.keep) << c.head;
  }
}

}  // namespace
}  // namespace sandbox
