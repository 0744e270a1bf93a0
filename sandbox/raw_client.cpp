/*
 * Implements the bare test client. A RawConn owns one IPv4 socket and a byte buffer. Fill appends
 * whatever arrives to the buffer, and ReadResponse, ReadToEnd, ReadUpTo and PeerClosed take bytes
 * from its front, so bytes past one reply stay there for the next read on the same connection.
 * ReadResponse reuses the server's ParseHead for the reply's header lines. Exchange and RoundTrip
 * each dial a new connection for one request, and RunCurl runs the curl tool through a shell.
 */
#include "sandbox/raw_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <sys/wait.h>

#include <cerrno>
#include <cstdio>
#include <charconv>
#include <cstring>

#include "base/strings.h"
#include "sandbox/request_parser.h"

namespace sandbox::testing {

// Returns the first header whose name matches, ignoring case, and "" when there is none; HasHeader
// tells an absent header from an empty one.
std::string RawResponse::Header(std::string_view name) const {
  for (const auto& [n, v] : headers) {
    if (quarrix::base::EqualFold(n, name)) return v;
  }
  return "";
}

bool RawResponse::HasHeader(std::string_view name) const {
  for (const auto& h : headers) {
    if (quarrix::base::EqualFold(h.first, name)) return true;
  }
  return false;
}

// SOCK_CLOEXEC keeps the socket out of processes started later, such as the shell that RunCurl
// opens.
quarrix::Result<RawConn> RawConn::Dial(int port, std::string host,
                                       std::chrono::milliseconds timeout) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return quarrix::Fail(std::string("socket: ") + std::strerror(errno));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  ::inet_pton(AF_INET, host.c_str(), &addr.sin_addr);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    // errno is saved before close, because close may overwrite it.
    std::string why = std::strerror(errno);
    ::close(fd);
    return quarrix::Fail("connect: " + why);
  }
  RawConn c(fd);
  c.timeout_ = timeout;
  return c;
}

// The source's fd is set to -1 so that its destructor does not close the socket this object now
// owns.
RawConn::RawConn(RawConn&& other) noexcept
    : fd_(other.fd_), timeout_(other.timeout_), buf_(std::move(other.buf_)) {
  other.fd_ = -1;
}

RawConn& RawConn::operator=(RawConn&& other) noexcept {
  // The self-move check matters: without it, Close would shut the very socket that is about to be
  // kept.
  if (this != &other) {
    Close();
    fd_ = other.fd_;
    timeout_ = other.timeout_;
    buf_ = std::move(other.buf_);
    other.fd_ = -1;
  }
  return *this;
}

RawConn::~RawConn() { Close(); }

void RawConn::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

// Loops over partial sends and retries after EINTR. MSG_NOSIGNAL turns a write to a closed peer
// into an error instead of a SIGPIPE that would kill the test. Returns false when send returns 0
// or fails.
bool RawConn::Send(std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// Makes at most one recv of up to 64 KiB per call. Returns false on timeout, poll failure, end of
// data or recv error, so callers cannot tell these apart. After EINTR, poll restarts with the full
// wait.
bool RawConn::Fill(std::chrono::milliseconds wait) {
  pollfd p{fd_, POLLIN, 0};
  int r;
  do {
    r = ::poll(&p, 1, static_cast<int>(wait.count()));
  } while (r < 0 && errno == EINTR);
  if (r <= 0) return false;
  char chunk[64 * 1024];
  ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
  if (n <= 0) return false;
  buf_.append(chunk, static_cast<size_t>(n));
  return true;
}

quarrix::Result<RawResponse> RawConn::ReadResponse(bool head_request) {
  size_t end;
  // The loop ends as soon as the head's blank line is buffered; `end` points just past it, so
  // after the erase the body starts at buf_[0].
  while ((end = FindHeadEnd(buf_)) == std::string::npos) {
    if (!Fill(timeout_)) return quarrix::Fail("no complete reply head: " + quarrix::base::Quote(buf_));
  }
  // The status line is not a request line; parse it by hand and reuse the
  // request parser for the header lines.
  std::string head = buf_.substr(0, end);
  buf_.erase(0, end);
  RawResponse res;
  if (!head.starts_with("HTTP/1.1 ") || head.size() < 12) {
    return quarrix::Fail("bad status line: " + quarrix::base::Quote(head));
  }
  // The three status digits follow "HTTP/1.1 " at offsets 9 to 11; for "HTTP/1.1 404 Not Found"
  // this gives 404.
  std::from_chars(head.data() + 9, head.data() + 12, res.status);
  size_t nl = head.find('\n');
  // A dummy request line is put in front so that ParseHead accepts the reply's header lines.
  auto parsed = ParseHead("GET / HTTP/1.1\r\n" + head.substr(nl + 1));
  if (!parsed) return quarrix::Fail("bad reply headers: " + quarrix::base::Quote(head));
  res.headers = parsed->headers;
  bool bodiless = head_request || res.status == 204 || res.status == 304 ||
                  res.status < 200;
  if (bodiless) {
    res.complete = true;
    return res;
  }
  // With no length, the body runs until the server closes, and `complete` stays false.
  if (!res.HasHeader("Content-Length")) {
    res.body = ReadToEnd();
    return res;
  }
  size_t want = std::stoull(res.Header("Content-Length"));
  while (buf_.size() < want && Fill(timeout_)) {
  }
  // If the data stops before `want` bytes, the body is shorter and complete is false. Bytes beyond
  // `want` stay buffered for the next reply.
  res.complete = buf_.size() >= want;
  res.body = buf_.substr(0, want);
  buf_.erase(0, res.body.size());
  return res;
}

std::string RawConn::ReadToEnd() {
  while (Fill(timeout_)) {
  }
  // Returns the buffer and leaves it empty.
  return std::exchange(buf_, "");
}

// Bytes already buffered are used first. `wait` applies to each Fill, not to the whole call.
std::string RawConn::ReadUpTo(size_t n, std::chrono::milliseconds wait) {
  while (buf_.size() < n && Fill(wait)) {
  }
  std::string out = buf_.substr(0, n);
  buf_.erase(0, out.size());
  return out;
}

// Data that arrives meanwhile is kept in buf_, and the wait starts again. Returns true on end of
// data or a recv error, and false when `wait` passes in silence.
bool RawConn::PeerClosed(std::chrono::milliseconds wait) {
  while (true) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(wait.count())) <= 0) return false;
    char chunk[4096];
    ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
    if (n <= 0) return true;
    buf_.append(chunk, static_cast<size_t>(n));
  }
}

// Returns "" when dialling or sending fails, which looks the same as a server that sent nothing.
std::string Exchange(int port, std::string_view request) {
  auto c = RawConn::Dial(port);
  if (!c || !c->Send(request)) return "";
  return c->ReadToEnd();
}

quarrix::Result<RawResponse> RoundTrip(int port, std::string_view method,
                                       std::string_view target, const HeaderList& headers,
                                       std::string_view body) {
  QUARRIX_ASSIGN_OR_RETURN(RawConn c, RawConn::Dial(port));
  // Content-Length is added for any non-empty body, and for POST even when the body is empty
  // (value 0). Connection: close makes the server end the connection after its reply, so a reply
  // with no length still ends.
  std::string req = std::string(method) + " " + std::string(target) + " HTTP/1.1\r\n";
  bool has_host = false;
  for (const auto& h : headers) has_host = has_host || quarrix::base::EqualFold(h.first, "Host");
  if (!has_host) req += "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
  for (const auto& [n, v] : headers) req += n + ": " + v + "\r\n";
  if (!body.empty() || method == "POST") req += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  req += "Connection: close\r\n\r\n";
  req += body;
  if (!c.Send(req)) return quarrix::Fail("send failed");
  // A HEAD reply carries no body, so ReadResponse must not wait for one.
  return c.ReadResponse(method == "HEAD");
}

std::string RunCurl(const std::string& args, int* exit_code) {
  // `args` goes into the shell command as it is, unquoted. --max-time bounds each run at 30 s.
  std::string cmd = "curl --silent --show-error --max-time 30 " + args + " 2>&1";
  FILE* p = ::popen(cmd.c_str(), "r");
  if (p == nullptr) return "";
  std::string out;
  char chunk[4096];
  size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, p)) > 0) out.append(chunk, n);
  int status = ::pclose(p);
  // -1 when curl did not exit normally. When popen fails, `exit_code` is left untouched.
  if (exit_code) *exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return out;
}

}  // namespace sandbox::testing
