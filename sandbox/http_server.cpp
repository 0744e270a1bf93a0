// The listener and the connection loop: one thread accepts, one thread per
// connection reads requests and runs the handler.
#include "sandbox/http_server.h"

#include <netdb.h>
#include <netinet/in.h>
#include <linux/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <list>
#include <mutex>
#include <thread>

#include "sandbox/conn_state.h"
#include "sandbox/request_parser.h"

namespace sandbox {
namespace {

constexpr size_t kMaxHead = 64 * 1024;
constexpr int64_t kMaxBody = 64 * 1024 * 1024;
// How long a closing connection waits for the peer's own close, so that
// unread input does not turn our close into a reset that would destroy the
// reply the peer has not read yet.
constexpr int kLingerMs = 500;

// Answers a refused request with `status` and `reason`.
void SendError(ConnState& st, int status, const std::string& reason) {
  std::string body = reason + "\n";
  std::string msg = "HTTP/1.1 " + std::to_string(status) + " ";
  msg += ReasonPhrase(status);
  msg += "\r\nContent-Type: text/plain\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
  st.SendAll(msg);
}

void SendError(ConnState& st, const quarrix::Error& refusal) {
  SendError(st, RefusalStatus(refusal), refusal.message());
}

void LingeringClose(int fd, SSL* ssl) {
  if (ssl) SSL_shutdown(ssl);  // close_notify: the end of data is no truncation
  ::shutdown(fd, SHUT_WR);
  char scratch[4096];
  for (int waited = 0; waited < kLingerMs; waited += 50) {
    pollfd p{fd, POLLIN, 0};
    int r = ::poll(&p, 1, 50);
    if (r < 0 && errno != EINTR) return;
    if (r <= 0) continue;
    ssize_t n = ::recv(fd, scratch, sizeof scratch, 0);
    if (n <= 0) return;
  }
}

// Receives more bytes into `buf`; false at the end of data or on failure.
bool RecvMore(ConnState& st, std::string& buf) {
  char chunk[16 * 1024];
  size_t n = st.Recv(chunk, sizeof chunk);
  if (n == 0) return false;
  buf.append(chunk, n);
  return true;
}

std::string TlsError(std::string_view what) {
  char text[256] = "unknown error";
  if (unsigned long e = ERR_get_error()) ERR_error_string_n(e, text, sizeof text);
  ERR_clear_error();
  return std::string(what) + ": " + text;
}

std::string UrlHost(const std::string& host) {
  if (host.empty() || host == "0.0.0.0") return "127.0.0.1";
  if (host == "::") return "[::1]";
  if (host.find(':') != std::string::npos) return "[" + host + "]";
  return host;
}

}  // namespace

struct Server::Impl {
  struct Slot {
    int fd;
    std::thread thread;
    bool done = false;
  };

  Handler handler;
  std::string host;
  int listen_fd = -1;
  int port = 0;
  SSL_CTX* tls = nullptr;
  std::atomic<uint64_t> connections{0};
  std::atomic<bool> stopping{false};
  bool stopped = false;
  std::thread acceptor;
  std::mutex mu;
  std::list<Slot> conns;  // guarded by mu

  void AcceptLoop();
  void Serve(Slot* slot);
  // Serves requests until the connection must close.
  void ServeRequests(int fd, ConnState& st, uint64_t id, bool resumed);
  void ReapFinished();
};

void Server::Impl::AcceptLoop() {
  while (!stopping.load()) {
    int fd = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (stopping.load()) break;
      if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS ||
          errno == ENOMEM) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      continue;
    }
    int one = 1;
    // Heads and bodies go out in separate writes: without this, Nagle and
    // delayed acknowledgements add 40 ms to every small reply.
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    ReapFinished();
    std::lock_guard<std::mutex> lock(mu);
    if (stopping.load()) {
      ::close(fd);
      break;
    }
    Slot& slot = conns.emplace_back(Slot{fd, {}, false});
    slot.thread = std::thread([this, s = &slot] { Serve(s); });
  }
}

void Server::Impl::ReapFinished() {
  std::list<Slot> finished;
  {
    std::lock_guard<std::mutex> lock(mu);
    for (auto it = conns.begin(); it != conns.end();) {
      auto next = std::next(it);
      if (it->done) finished.splice(finished.end(), conns, it);
      it = next;
    }
  }
  for (Slot& s : finished) s.thread.join();
}

void Server::Impl::Serve(Slot* slot) {
  int fd = slot->fd;
  uint64_t id = ++connections;
  SSL* ssl = nullptr;
  bool ready = true;
  if (tls) {
    // The handshake runs on the connection's thread, so that a slow client
    // holds up nobody else.
    ssl = SSL_new(tls);
    ready = ssl && SSL_set_fd(ssl, fd) == 1 && SSL_accept(ssl) == 1;
    ERR_clear_error();
  }
  if (ready) {
    ConnState st(fd, &stopping, ssl);
    ServeRequests(fd, st, id, ssl && SSL_session_reused(ssl) == 1);
    LingeringClose(fd, ssl);
  }
  if (ssl) SSL_free(ssl);
  std::lock_guard<std::mutex> lock(mu);
  ::close(fd);
  slot->fd = -1;
  slot->done = true;
}

void Server::Impl::ServeRequests(int fd, ConnState& st, uint64_t id, bool resumed) {
  std::string buf;
  while (!stopping.load()) {
    size_t end;
    while (true) {
      // Blank lines before a request line are tolerated, as RFC 9112 asks.
      size_t blank = buf.find_first_not_of("\r\n");
      buf.erase(0, blank == std::string::npos ? buf.size() : blank);
      if ((end = FindHeadEnd(buf)) != std::string::npos) break;
      if (buf.size() > kMaxHead) {
        return SendError(st, 431, "request head too large");
      }
      if (!RecvMore(st, buf)) return;
    }
    if (end > kMaxHead) return SendError(st, 431, "request head too large");
    auto req = ParseHead(std::string_view(buf).substr(0, end));
    if (!req) return SendError(st, req.error());
    buf.erase(0, end);
    auto len = BodyLength(*req, kMaxBody);
    if (!len) return SendError(st, len.error());
    size_t want = static_cast<size_t>(*len);
    if (buf.size() < want && HeaderHasToken(req->Header("Expect"), "100-continue")) {
      st.SendAll("HTTP/1.1 100 Continue\r\n\r\n");
    }
    while (buf.size() < want) {
      if (!RecvMore(st, buf)) return;
    }
    req->body = buf.substr(0, want);
    req->connection = id;
    req->tls_resumed = resumed;
    buf.erase(0, want);

    st.BeginReply(req->method == "HEAD");
    Conn conn(&st);
    handler(*req, conn);
    if (!st.head_written() && !st.broken()) {
      Reply(conn, 500, "text/plain", "the handler sent no reply\n");
    }
    if (!RequestAllowsKeepAlive(*req) || !st.ReplyAllowsKeepAlive()) return;
  }
}

Server::Server(Handler handler) : impl_(std::make_unique<Impl>()) {
  impl_->handler = std::move(handler);
}

Server::~Server() {
  Stop();
  if (impl_->tls) SSL_CTX_free(impl_->tls);
}

quarrix::Status Server::UseTls(const std::string& cert_file, const std::string& key_file) {
  SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
  if (!ctx) return quarrix::Fail(TlsError("tls"));
  // Sessions may be resumed on later connections, as real hosts allow.
  static const unsigned char kContext[] = "quarrix-sandbox";
  SSL_CTX_set_session_id_context(ctx, kContext, sizeof kContext - 1);
  if (SSL_CTX_use_certificate_chain_file(ctx, cert_file.c_str()) != 1) {
    SSL_CTX_free(ctx);
    return quarrix::Fail(TlsError("tls certificate " + cert_file));
  }
  if (SSL_CTX_use_PrivateKey_file(ctx, key_file.c_str(), SSL_FILETYPE_PEM) != 1 ||
      SSL_CTX_check_private_key(ctx) != 1) {
    SSL_CTX_free(ctx);
    return quarrix::Fail(TlsError("tls key " + key_file));
  }
  if (impl_->tls) SSL_CTX_free(impl_->tls);
  impl_->tls = ctx;
  // OpenSSL writes to the socket itself, without MSG_NOSIGNAL: a peer that
  // hangs up must not end the process.
  ::signal(SIGPIPE, SIG_IGN);
  return quarrix::Ok();
}

void Server::ClaimHttp2() {
  SSL_CTX_set_alpn_select_cb(
      impl_->tls,
      [](SSL*, const unsigned char** out, unsigned char* outlen, const unsigned char* in,
         unsigned inlen, void*) {
        static const unsigned char kH2[] = {2, 'h', '2'};
        unsigned char* chosen = nullptr;
        if (SSL_select_next_proto(&chosen, outlen, kH2, sizeof kH2, in, inlen) !=
            OPENSSL_NPN_NEGOTIATED) {
          return SSL_TLSEXT_ERR_NOACK;
        }
        *out = chosen;
        return SSL_TLSEXT_ERR_OK;
      },
      nullptr);
}

quarrix::Status Server::Start(const std::string& host, int port) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
  addrinfo* res = nullptr;
  std::string service = std::to_string(port);
  int gai = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &res);
  if (gai != 0) {
    return quarrix::Fail("listen on " + host + ": " + ::gai_strerror(gai));
  }
  int fd = -1;
  std::string why = "no address";
  for (addrinfo* ai = res; ai != nullptr && fd < 0; ai = ai->ai_next) {
    fd = ::socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC, ai->ai_protocol);
    if (fd < 0) continue;
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (::bind(fd, ai->ai_addr, ai->ai_addrlen) != 0 || ::listen(fd, 128) != 0) {
      why = std::strerror(errno);
      ::close(fd);
      fd = -1;
    }
  }
  ::freeaddrinfo(res);
  if (fd < 0) {
    return quarrix::Fail("listen on " + host + ":" + service + ": " + why);
  }
  sockaddr_storage addr{};
  socklen_t addr_len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &addr_len);
  impl_->port = addr.ss_family == AF_INET6
                    ? ntohs(reinterpret_cast<sockaddr_in6*>(&addr)->sin6_port)
                    : ntohs(reinterpret_cast<sockaddr_in*>(&addr)->sin_port);
  impl_->host = host;
  impl_->listen_fd = fd;
  impl_->acceptor = std::thread([impl = impl_.get()] { impl->AcceptLoop(); });
  return quarrix::Ok();
}

int Server::port() const { return impl_->port; }

uint64_t Server::connections() const { return impl_->connections.load(); }

std::string Server::url() const {
  return (impl_->tls ? "https://" : "http://") + UrlHost(impl_->host) + ":" + std::to_string(impl_->port);
}

void Server::Stop() {
  if (impl_->stopped) return;
  impl_->stopped = true;
  impl_->stopping.store(true);
  if (impl_->listen_fd >= 0) {
    // Wakes the blocked accept(); the descriptor is closed after the join so
    // that its number cannot be reused under the acceptor's feet.
    ::shutdown(impl_->listen_fd, SHUT_RDWR);
    impl_->acceptor.join();
    ::close(impl_->listen_fd);
    impl_->listen_fd = -1;
  }
  {
    // Shutting a socket down wakes a thread blocked in send() or recv() on
    // it, which is what makes Stop prompt for a peer that stopped reading.
    std::lock_guard<std::mutex> lock(impl_->mu);
    for (auto& slot : impl_->conns) {
      if (slot.fd >= 0) ::shutdown(slot.fd, SHUT_RDWR);
    }
  }
  for (auto& slot : impl_->conns) slot.thread.join();
  impl_->conns.clear();
}

}  // namespace sandbox
