// One libcurl transfer driven by its own multi handle, so that its body can
// be pulled on demand: the write callback pauses the transfer whenever the
// reader has not taken what came before, and reading unpauses it. Nothing
// moves while nobody reads, and memory stays bounded by kMaxBuffered (twice
// that while the last bytes a caller wants come in, see LastWanted).
// Its jobs live in a file each: the request (transfer_request.cpp), the
// connection policy (transfer_connection.cpp), header parsing
// (transfer_headers.cpp), the pump (transfer.cpp) and its errors
// (transfer_error.cpp).
#ifndef QX_HTTP_TRANSFER_H_
#define QX_HTTP_TRANSFER_H_

#include "http/curl_api.h"

#include <sys/socket.h>

#include <chrono>
#include <memory>
#include <span>
#include <string>

#include "quarrix/clock.h"
#include "quarrix/http.h"

namespace quarrix::http {

class CurlShare;

// "http: read on a closed body": a read of a reply's body after it was closed.
extern const Error ErrClosedBody;

class Transfer {
 public:
  // The stall watch and the time Close gives a small remainder read `clock`.
  Transfer(std::shared_ptr<CurlShare> share, const TransportOptions& opts,
           std::shared_ptr<const Clock> clock);
  ~Transfer();
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;

  // Prepares the easy handle for `req`. Fails for header values that would
  // break the request apart (CR, LF or NUL in a value).
  Status Start(const Request& req);

  // Drives the transfer until the final reply's status and headers are
  // known (or the transfer ends). REQUIRES: Start() succeeded.
  Status WaitForHeaders();

  // The reply as known after WaitForHeaders().
  int status_code() const { return status_code_; }
  const std::string& status_text() const { return status_text_; }
  const Header& header() const { return header_; }
  int64_t content_length() const;
  std::string effective_url() const;
  std::string effective_method() const;

  // Pulls body bytes; 0 at the end of the body.
  Result<size_t> Read(std::span<char> buf);

  // Abandons the transfer. Over HTTP/1.1 a body with at most kDrainLimit
  // bytes left is first read to its end, so that its connection can serve
  // the next request; otherwise the connection is closed. Over HTTP/2 only
  // the stream is reset. Idempotent.
  void Close();

  // The most that Close reads to keep a connection.
  static constexpr int64_t kDrainLimit = 64 * 1024;

 private:
  // The parts of Start: the options of the connection, libcurl's callbacks,
  // the method with its body, and the header fields.
  void SetConnectionOptions();
  void SetCallbacks();
  void SetMethod(const Request& req);
  void SetHeaderFields(const Header& header);

  static int OnSocket(void* self, curl_socket_t fd, curlsocktype purpose);
  static curl_socket_t OnOpenSocket(void* self, curlsocktype purpose, curl_sockaddr* addr);
  static int OnPrereq(void* self, char*, char*, int, int);
  // Whether the connection being made may turn out to speak HTTP/2.
  bool MayNegotiateHttp2() const;
  // Whether TLS has agreed on HTTP/2 for the connection just made.
  bool AlpnChoseHttp2() const;
  // Whether the reply came over HTTP/2.
  bool SpeaksHttp2() const;
  static size_t OnWrite(char* ptr, size_t size, size_t n, void* self);
  static size_t OnHeader(char* ptr, size_t size, size_t n, void* self);
  size_t Write(const char* p, size_t n);
  // Reads and discards the rest of a body that has little left. True when
  // the transfer then completed cleanly.
  bool DrainSmallRemainder();
  void HeaderLine(std::string_view line);
  void StatusLine(std::string_view line);
  void EndOfHeaders();
  void FoldedLine(std::string_view line);
  // Over HTTP/1.1, keeps the receive window from reaching far past the
  // bytes of the body the caller wants (Request::body_wanted), renewed as
  // bytes arrive; `held` when the bytes just offered were held back, and
  // nothing more is read from the connection until the reader asks.
  void NarrowWindow(bool held);
  // Gives the window back to the system: the caller reads beyond what it
  // said it wanted, or the rest of the body is drained.
  void WidenWindow();
  bool LastWanted() const;
  // The connection's socket when the window may be narrowed; -1 otherwise.
  curl_socket_t WindowSocket();

  // Drives the transfer until the buffer holds body bytes; false at the end
  // of the body, or at once when the reader has no `room` and nothing is
  // buffered. `start` is when the read began, for the stall watch.
  Result<bool> Refill(std::chrono::steady_clock::time_point start, bool room);
  // Lets libcurl move the transfer as far as it can without waiting.
  Status Pump();
  // Waits for the network a short while. Fails once the context is
  // cancelled or nothing has arrived for the stall limit since `wait_start`.
  Status Wait(std::chrono::steady_clock::time_point wait_start);
  Error StallError() const;
  Error TransferError() const;

  std::shared_ptr<CurlShare> share_;
  const CurlApi* api_;
  TransportOptions opts_;
  std::shared_ptr<const Clock> clock_;
  CURL* easy_ = nullptr;
  CURLM* multi_ = nullptr;
  curl_slist* header_list_ = nullptr;
  std::shared_ptr<const std::string> req_body_;  // kept alive for libcurl
  Context ctx_;
  std::string host_;

  std::string buf_;
  size_t off_ = 0;
  bool paused_ = false;
  bool reading_ = false;  // inside Read()
  bool done_ = false;
  bool headers_done_ = false;
  int64_t received_ = 0;  // body bytes taken from libcurl
  int64_t body_wanted_ = -1;  // what the caller will read of the body; -1 all
  bool narrowed_ = false;     // the window is clamped
  bool shut_ = false;         // every byte wanted is in: the buffer is shut
  long window_port_ = -1;     // the local port of the connection last looked up
  curl_socket_t window_fd_ = CURL_SOCKET_BAD;  // and its socket
  curl_socket_t adopted_ = CURL_SOCKET_BAD;  // a spare connection given to libcurl
  // Where a spare would go, kept until TLS has said whether the connection
  // speaks HTTP/2, which needs none.
  sockaddr_storage spare_addr_{};
  socklen_t spare_len_ = 0;
  bool h2_agreed_ = false;  // TLS agreed on HTTP/2 for the last connection used
  bool failed_ = false;   // a wait gave up: stalled or cancelled
  CURLcode result_ = CURLE_OK;
  char errbuf_[CURL_ERROR_SIZE] = {};
  std::chrono::steady_clock::time_point last_progress_;

  int status_code_ = 0;
  std::string status_text_;
  Header header_;
};

}  // namespace quarrix::http

#endif  // QX_HTTP_TRANSFER_H_
