// A small HTTP/1.1 server for loopback tests, the demo and the benchmarks.
//
// It is written over plain sockets rather than taken from a library because
// the tests need to decide every byte that goes on the wire: a reply may lack
// Content-Length, stop early, stall, or carry headers no well-behaved server
// would send. Handlers therefore write the status line and headers
// themselves (nothing is added) and then the body.
//
// One thread per connection; keep-alive when the reply's length is known.
// Plain HTTP, or HTTPS with a certificate and key from PEM files.
#ifndef QX_SANDBOX_HTTP_SERVER_H_
#define QX_SANDBOX_HTTP_SERVER_H_

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quarrix/error.h"

namespace sandbox {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct Request {
  std::string method, target, path, query;  // path is raw: no percent-decoding
  std::string version;                       // "HTTP/1.1" or "HTTP/1.0"
  HeaderList headers;                        // as received, in order
  std::string body;
  // The connection it came on: a serial number per server, from 1, and
  // whether that connection resumed an earlier TLS session.
  uint64_t connection = 0;
  bool tls_resumed = false;

  // The first header of that name (ASCII case-insensitive), "" when absent.
  std::string Header(std::string_view name) const;
  bool HasHeader(std::string_view name) const;
  // How many headers of that name the request carried.
  int HeaderCount(std::string_view name) const;
};

class ConnState;

// The reply side of one request. Used from the handler's thread only.
class Conn {
 public:
  explicit Conn(ConnState* state) : s_(state) {}
  Conn(const Conn&) = delete;
  Conn& operator=(const Conn&) = delete;

  // Sends the status line and `headers` exactly as given, then the blank
  // line. A reply without Content-Length is delimited by closing the
  // connection once the handler returns.
  // REQUIRES: called at most once per request, before Write.
  bool WriteHead(int status, const HeaderList& headers);

  // Sends body bytes. False once the peer has gone, the connection was
  // dropped or the server is stopping.
  bool Write(std::string_view bytes);

  // Closes the connection now, mid-reply if need be.
  void Drop();

  // Waits up to `d` without sending. False when the peer went away or the
  // server is stopping before the time was up: pacing and stalling handlers
  // use it so that Stop() stays prompt.
  bool Wait(std::chrono::milliseconds d);

  // Waits until the peer closes the connection or the server stops.
  void WaitUntilGone();

  // The request being answered is a HEAD: its reply carries no body.
  bool head_only() const;
  bool head_written() const;
  int64_t body_bytes_written() const;
  // Bytes of the connection that reached the peer (its TCP acknowledged
  // them), headers included; -1 when the system cannot tell.
  int64_t bytes_acked() const;

 private:
  ConnState* s_;
};

using Handler = std::function<void(const Request&, Conn&)>;

class Server {
 public:
  explicit Server(Handler handler);
  ~Server();  // Stop()s
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Serves HTTPS with the certificate chain and key of these PEM files.
  // REQUIRES: called before Start.
  quarrix::Status UseTls(const std::string& cert_file, const std::string& key_file);

  // Agrees to HTTP/2 when a client offers it through ALPN, and then speaks
  // HTTP/1.1 all the same: a host whose HTTP/2 frames are broken, for tests.
  // REQUIRES: called after UseTls, before Start.
  void ClaimHttp2();

  // Binds and listens, then serves on background threads. Port 0 lets the
  // system choose. Only loopback unless the caller names another host.
  // REQUIRES: called once.
  quarrix::Status Start(const std::string& host = "127.0.0.1", int port = 0);

  int port() const;
  // Connections accepted so far.
  uint64_t connections() const;
  // "http://HOST:PORT" ("https://" with TLS), without a trailing slash.
  std::string url() const;

  // Closes the listener and every connection and joins every thread. Prompt
  // even when a handler is writing to a peer that stopped reading, or is
  // waiting in Conn::Wait. Idempotent.
  void Stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The reason phrase of a status code ("OK", "Not Found"); "Status" for codes
// it does not know.
std::string_view ReasonPhrase(int status);

// A whole reply with Content-Type and Content-Length; no body for HEAD.
void Reply(Conn& c, int status, std::string_view content_type,
           std::string_view body);
// The same with further headers after Content-Length.
void Reply(Conn& c, int status, std::string_view content_type,
           std::string_view body, const HeaderList& extra);

}  // namespace sandbox

#endif  // QX_SANDBOX_HTTP_SERVER_H_
