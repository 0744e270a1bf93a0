// Connection policy of a transfer: which socket it gets (close-on-exec, a
// spare connection made ahead), its receive buffer, whether it speaks
// HTTP/2, and how far its receive window reaches past the bytes wanted.
#include "http/transfer.h"

#include <strings.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstring>

#include "http/curl_share.h"
#include "http/receive_window.h"

namespace quarrix::http {

int Transfer::OnSocket(void* self, curl_socket_t fd, curlsocktype purpose) {
  auto* t = static_cast<Transfer*>(self);
  if (purpose == CURLSOCKTYPE_IPCXN && t->opts_.receive_buffer > 0) {
    int size = t->opts_.receive_buffer;
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
  }
  return fd == t->adopted_ ? CURL_SOCKOPT_ALREADY_CONNECTED : CURL_SOCKOPT_OK;
}

// libcurl asks for a socket to the address it chose (after proxies,
// redirects and name resolution). Every socket is close-on-exec (libcurl's
// own are not), so a program that starts another one while a transfer runs
// does not hand it the connection. With a spare connection: a connected
// spare to that very address serves, and the first socket brings a spare
// to life beside it, unless the connection may speak HTTP/2: that waits for
// TLS (OnPrereq).
curl_socket_t Transfer::OnOpenSocket(void* self, curlsocktype purpose, curl_sockaddr* a) {
  auto* t = static_cast<Transfer*>(self);
  bool spare_here = t->opts_.spare_connection && purpose == CURLSOCKTYPE_IPCXN &&
                    a->socktype == SOCK_STREAM;
  if (spare_here) {
    int spare = t->share_->TakeSpare(&a->addr, a->addrlen);
    if (spare >= 0) {
      t->share_->Track(spare);
      return t->adopted_ = spare;
    }
  }
  int fd = ::socket(a->family, a->socktype | SOCK_CLOEXEC, a->protocol);
  if (fd < 0) return CURL_SOCKET_BAD;
  t->share_->Track(fd);
  if (spare_here) {
    if (!t->MayNegotiateHttp2()) {
      t->share_->OpenSpare(&a->addr, a->addrlen);
    } else if (a->addrlen <= sizeof t->spare_addr_) {
      std::memcpy(&t->spare_addr_, &a->addr, a->addrlen);
      t->spare_len_ = a->addrlen;
    }
  }
  return fd;
}

// Called once the connection is up (TLS included), before the request goes.
int Transfer::OnPrereq(void* self, char*, char*, int, int) {
  auto* t = static_cast<Transfer*>(self);
  t->h2_agreed_ = t->AlpnChoseHttp2();
  if (t->spare_len_ > 0 && !t->h2_agreed_) {
    t->share_->OpenSpare(reinterpret_cast<const sockaddr*>(&t->spare_addr_), t->spare_len_);
  }
  t->spare_len_ = 0;
  return CURL_PREREQFUNC_OK;
}

bool Transfer::MayNegotiateHttp2() const {
  char* url = nullptr;  // the URL of this hop of a redirect chain
  api_->easy_getinfo(easy_, CURLINFO_EFFECTIVE_URL, &url);
  return opts_.http2 && url && strncasecmp(url, "https:", 6) == 0;
}

// Unknown (another TLS library) counts as no: a spare then goes unused.
bool Transfer::AlpnChoseHttp2() const {
  curl_tlssessioninfo* tls = nullptr;
  if (!api_->ssl_alpn_selected ||
      api_->easy_getinfo(easy_, CURLINFO_TLS_SSL_PTR, &tls) != CURLE_OK || !tls ||
      tls->backend != CURLSSLBACKEND_OPENSSL || !tls->internals) {
    return false;
  }
  const unsigned char* proto = nullptr;
  unsigned len = 0;
  api_->ssl_alpn_selected(tls->internals, &proto, &len);
  return proto && std::string_view(reinterpret_cast<const char*>(proto), len) == "h2";
}

bool Transfer::SpeaksHttp2() const {
  long version = 0;
  if (easy_) api_->easy_getinfo(easy_, CURLINFO_HTTP_VERSION, &version);
  return version == CURL_HTTP_VERSION_2_0;
}

// TLS records and chunk framing add a little to every body byte on the
// wire (under 1/64 of it); the slack covers rounding to the window's scale
// and what the TLS layer holds decrypted.
void Transfer::NarrowWindow(bool held) {
  constexpr int64_t kSlack = 16 * 1024;
  if (body_wanted_ < 0 || shut_) return;
  int64_t left = std::max<int64_t>(body_wanted_ - received_, 0);
  if (left > WindowCeiling()) return;  // no window reaches that far yet
  curl_socket_t fd = WindowSocket();
  if (fd == CURL_SOCKET_BAD) return;
  // What may still arrive, beyond what waits in the socket.
  int64_t to_come = left == 0 ? 0 : left + left / 64 + kSlack - QueuedBytes(fd);
  narrowed_ = true;
  if (to_come <= 0) {
    ClampWindow(fd, 0);
    ShutBuffer(fd);
    shut_ = true;
    return;
  }
  // A paused transfer keeps the clamp it has: a smaller one would hold the
  // window back once reading resumes, far from the end.
  if (!held) ClampWindow(fd, to_come);
}

void Transfer::WidenWindow() {
  body_wanted_ = -1;
  if (!narrowed_) return;
  narrowed_ = false;
  curl_socket_t fd = WindowSocket();
  if (fd == CURL_SOCKET_BAD) return;
  if (shut_) OpenBuffer(fd);
  shut_ = false;
  ClampWindow(fd, WindowCeiling());
}

// HTTP/2 shares the connection among streams, each with a window of its own.
curl_socket_t Transfer::WindowSocket() {
  long port = -1, peer_port = -1;
  char* peer_ip = nullptr;
  if (SpeaksHttp2() || api_->easy_getinfo(easy_, CURLINFO_LOCAL_PORT, &port) != CURLE_OK || port <= 0) {
    return CURL_SOCKET_BAD;
  }
  if (port != window_port_) {  // a new connection (after a redirect)
    window_port_ = port;
    bool known = api_->easy_getinfo(easy_, CURLINFO_PRIMARY_IP, &peer_ip) == CURLE_OK && peer_ip &&
                 api_->easy_getinfo(easy_, CURLINFO_PRIMARY_PORT, &peer_port) == CURLE_OK;
    window_fd_ = known ? share_->FindSocket(port, peer_ip, peer_port) : CURL_SOCKET_BAD;
  }
  return window_fd_;
}

}  // namespace quarrix::http
