// The reply side of a connection: what a handler may send, and what the
// connection loop learns from it about keeping the connection.
#include <poll.h>
#include <linux/tcp.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <charconv>

#include "base/strings.h"
#include "sandbox/conn_state.h"
#include "sandbox/http_server.h"
#include "sandbox/request_parser.h"

namespace sandbox {

std::string Request::Header(std::string_view name) const {
  for (const auto& [n, v] : headers) {
    if (quarrix::base::EqualFold(n, name)) return v;
  }
  return "";
}

bool Request::HasHeader(std::string_view name) const {
  return HeaderCount(name) > 0;
}

int Request::HeaderCount(std::string_view name) const {
  int count = 0;
  for (const auto& h : headers) count += quarrix::base::EqualFold(h.first, name);
  return count;
}

void ConnState::BeginReply(bool head_only) {
  head_only_ = head_only;
  head_written_ = false;
  says_close_ = false;
  status_ = 0;
  content_length_ = -1;
  body_written_ = 0;
}

int64_t ConnState::BytesAcked() const {
  tcp_info info{};
  socklen_t len = sizeof info;
  if (getsockopt(fd_, IPPROTO_TCP, TCP_INFO, &info, &len) != 0) return -1;
  return static_cast<int64_t>(info.tcpi_bytes_acked);
}

bool ConnState::SendAll(std::string_view bytes) {
  while (!bytes.empty()) {
    if (broken_ || stopping()) return false;
    ssize_t n;
    if (ssl_) {
      size_t sent = 0;
      n = SSL_write_ex(ssl_, bytes.data(), bytes.size(), &sent) == 1 ? static_cast<ssize_t>(sent) : 0;
    } else {
      n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    }
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      broken_ = true;
      return false;
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

size_t ConnState::Recv(char* p, size_t n) {
  if (ssl_) {
    size_t got = 0;
    return SSL_read_ex(ssl_, p, n, &got) == 1 ? got : 0;
  }
  while (true) {
    ssize_t got = ::recv(fd_, p, n, 0);
    if (got < 0 && errno == EINTR) continue;
    return got > 0 ? static_cast<size_t>(got) : 0;
  }
}

void ConnState::NoteHead(int status, int64_t content_length, bool says_close) {
  head_written_ = true;
  status_ = status;
  content_length_ = content_length;
  says_close_ = says_close;
}

void ConnState::Drop() {
  // A half-close rather than close(): the peer still receives every byte
  // sent so far and then a clean end of data, which is what a server that
  // gives up mid-reply looks like (over TLS, a close_notify first). The
  // descriptor is closed by the loop.
  if (ssl_ && !broken_) SSL_shutdown(ssl_);
  ::shutdown(fd_, SHUT_WR);
  broken_ = true;
}

bool ConnState::Wait(int ms) {
  if (broken_ || stopping()) return false;
  // Only the peer's close (or our own shutdown by Stop) ends the wait early;
  // a pipelined request arriving meanwhile must not.
  pollfd p{fd_, POLLRDHUP, 0};
  int r;
  do {
    r = ::poll(&p, 1, ms);
  } while (r < 0 && errno == EINTR);
  if (r > 0) return false;
  return !stopping();
}

bool ConnState::ReplyAllowsKeepAlive() const {
  if (!head_written_ || broken_ || says_close_) return false;
  bool bodiless = head_only_ || status_ == 204 || status_ == 304 ||
                  (status_ >= 100 && status_ < 200);
  if (bodiless) return body_written_ == 0;
  return content_length_ >= 0 && body_written_ == content_length_;
}

namespace {

// The Content-Length a handler declared, -1 when none or unreadable (a
// deliberately broken header leaves the reply close-delimited).
int64_t DeclaredLength(const HeaderList& headers) {
  for (const auto& [name, value] : headers) {
    if (!quarrix::base::EqualFold(name, "Content-Length")) continue;
    int64_t n = -1;
    auto [ptr, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
    if (ec != std::errc() || ptr != value.data() + value.size()) return -1;
    return n;
  }
  return -1;
}

bool SaysClose(const HeaderList& headers) {
  for (const auto& [name, value] : headers) {
    if (quarrix::base::EqualFold(name, "Connection") && HeaderHasToken(value, "close")) {
      return true;
    }
  }
  return false;
}

}  // namespace

bool Conn::WriteHead(int status, const HeaderList& headers) {
  std::string head = "HTTP/1.1 " + std::to_string(status) + " ";
  head += ReasonPhrase(status);
  head += "\r\n";
  for (const auto& [name, value] : headers) {
    head += name + ": " + value + "\r\n";
  }
  head += "\r\n";
  s_->NoteHead(status, DeclaredLength(headers), SaysClose(headers));
  return s_->SendAll(head);
}

bool Conn::Write(std::string_view bytes) {
  if (s_->broken() || s_->stopping()) return false;
  bool ok = s_->SendAll(bytes);
  // What reached the kernel before a failure is not known exactly; count the
  // whole chunk only when it went out.
  if (ok) s_->CountBody(static_cast<int64_t>(bytes.size()));
  return ok;
}

void Conn::Drop() { s_->Drop(); }

bool Conn::Wait(std::chrono::milliseconds d) {
  return s_->Wait(static_cast<int>(d.count()));
}

void Conn::WaitUntilGone() {
  while (s_->Wait(1000)) {
  }
}

bool Conn::head_only() const { return s_->head_only(); }
bool Conn::head_written() const { return s_->head_written(); }
int64_t Conn::body_bytes_written() const { return s_->body_written(); }
int64_t Conn::bytes_acked() const { return s_->BytesAcked(); }

std::string_view ReasonPhrase(int status) {
  switch (status) {
    case 100: return "Continue";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 204: return "No Content";
    case 206: return "Partial Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 409: return "Conflict";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Content Too Large";
    case 416: return "Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 422: return "Unprocessable Content";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 505: return "HTTP Version Not Supported";
    default: return "Status";
  }
}

void Reply(Conn& c, int status, std::string_view content_type,
           std::string_view body) {
  Reply(c, status, content_type, body, {});
}

void Reply(Conn& c, int status, std::string_view content_type,
           std::string_view body, const HeaderList& extra) {
  HeaderList headers;
  if (!content_type.empty()) {
    headers.emplace_back("Content-Type", std::string(content_type));
  }
  headers.emplace_back("Content-Length", std::to_string(body.size()));
  headers.insert(headers.end(), extra.begin(), extra.end());
  if (!c.WriteHead(status, headers)) return;
  if (!c.head_only()) c.Write(body);
}

}  // namespace sandbox
