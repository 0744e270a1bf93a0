// A bare socket client for tests of the server: it sends exactly the bytes
// it is given and shows exactly the bytes that come back.
#ifndef QX_SANDBOX_RAW_CLIENT_H_
#define QX_SANDBOX_RAW_CLIENT_H_

#include <chrono>
#include <string>
#include <string_view>

#include "quarrix/error.h"
#include "sandbox/http_server.h"

namespace sandbox::testing {

struct RawResponse {
  int status = 0;
  HeaderList headers;
  std::string body;
  bool complete = false;  // the body reached its Content-Length
  std::string Header(std::string_view name) const;
  bool HasHeader(std::string_view name) const;
};

class RawConn {
 public:
  // Connects to host:port. Reads give up after `timeout` without data, so
  // that a server bug fails a test instead of hanging it.
  static quarrix::Result<RawConn> Dial(
      int port, std::string host = "127.0.0.1",
      std::chrono::milliseconds timeout = std::chrono::seconds(10));
  RawConn(RawConn&& other) noexcept;
  RawConn& operator=(RawConn&& other) noexcept;
  ~RawConn();

  bool Send(std::string_view bytes);

  // Reads one reply: the head, then a body framed by Content-Length, or
  // running to the end of data when there is none. A HEAD request's reply
  // (and 1xx, 204, 304) has no body.
  quarrix::Result<RawResponse> ReadResponse(bool head_request = false);

  // Everything until the server closes (or the timeout passes).
  std::string ReadToEnd();

  // Reads up to `n` body bytes, fewer when the data ends or `wait` passes.
  std::string ReadUpTo(size_t n, std::chrono::milliseconds wait);

  // Whether the server has closed its side (waits up to `wait`).
  bool PeerClosed(std::chrono::milliseconds wait);

  // Closes the socket now.
  void Close();

  int fd() const { return fd_; }

 private:
  explicit RawConn(int fd) : fd_(fd) {}
  bool Fill(std::chrono::milliseconds wait);  // false at end of data or timeout
  int fd_ = -1;
  std::chrono::milliseconds timeout_{10000};
  std::string buf_;
};

// Sends `request` on a new connection and returns all the server sent until
// it closed.
std::string Exchange(int port, std::string_view request);

// One request on a new connection: `method` and `target` with Host,
// `headers` (Host unless they name one), and Content-Length when there is
// a body; then its reply.
quarrix::Result<RawResponse> RoundTrip(int port, std::string_view method,
                                       std::string_view target,
                                       const HeaderList& headers = {},
                                       std::string_view body = "");

// Runs the curl command-line tool with `args` (shell words), stdout and
// stderr together; `exit_code` receives its exit status.
std::string RunCurl(const std::string& args, int* exit_code = nullptr);

}  // namespace sandbox::testing

#endif  // QX_SANDBOX_RAW_CLIENT_H_
