/*
 * Owns a libcurl share handle through which a transport's transfers share connections, DNS answers
 * and TLS sessions, with one mutex per kind of data, taken and released by libcurl's lock
 * callbacks. Alongside it keeps at most one spare non-blocking connection, opened once and handed
 * out only for the same address. It also keeps a list of the sockets given to libcurl, so a
 * transfer can find its own socket by address. Each of these has its own mutex.
 */
#include "http/curl_share.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace quarrix::http {
Result<std::shared_ptr<CurlShare>> CurlShare::Make() {
  QUARRIX_ASSIGN_OR_RETURN(const CurlApi* api, Curl());
  return std::shared_ptr<CurlShare>(new CurlShare(api));
}

CurlShare::CurlShare(const CurlApi* api)
    : api_(api), sh_(api->share_init()) {
  // Lock and Unlock receive `this` as their data and cast it back to reach locks_.
  api_->share_setopt(sh_, CURLSHOPT_LOCKFUNC, &CurlShare::Lock);
  api_->share_setopt(sh_, CURLSHOPT_UNLOCKFUNC, &CurlShare::Unlock);
  api_->share_setopt(sh_, CURLSHOPT_USERDATA, this);
  api_->share_setopt(sh_, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
  api_->share_setopt(sh_, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
  api_->share_setopt(sh_, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
}

CurlShare::~CurlShare() {
  api_->share_cleanup(sh_);
  if (spare_fd_ >= 0) ::close(spare_fd_);
}

void CurlShare::OpenSpare(const sockaddr* addr, socklen_t len) {
  std::lock_guard lock(spare_mu_);
  // Only the first call can open a spare, even if that attempt fails. An address larger than
  // sockaddr_storage returns before spare_opened_ is set, so it does not use up that one chance.
  if (spare_opened_ || len > sizeof spare_addr_) return;
  spare_opened_ = true;
  int fd = ::socket(addr->sa_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return;
  // A non-blocking connect normally returns EINPROGRESS; the handshake goes on in the background
  // and TakeSpare checks how it ended.
  if (::connect(fd, addr, len) != 0 && errno != EINPROGRESS) {
    ::close(fd);
    return;
  }
  spare_fd_ = fd;
  std::memcpy(&spare_addr_, addr, len);
  spare_len_ = len;
}

int CurlShare::TakeSpare(const sockaddr* addr, socklen_t len) {
  std::lock_guard lock(spare_mu_);
  if (spare_fd_ < 0 || len != spare_len_ || std::memcmp(addr, &spare_addr_, len) != 0) return -1;
  int fd = spare_fd_;
  // The spare is given up here whatever follows: a socket not yet writable, in error or hung up is
  // closed rather than kept for a later call.
  spare_fd_ = -1;
  pollfd p{fd, POLLOUT, 0};
  int err = 0;
  socklen_t err_len = sizeof err;
  // poll with a timeout of 0 does not wait, and SO_ERROR holds the result of the asynchronous
  // connect.
  bool up = ::poll(&p, 1, 0) == 1 && (p.revents & POLLOUT) && !(p.revents & (POLLERR | POLLHUP)) &&
            ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &err_len) == 0 && err == 0;
  if (!up) {
    ::close(fd);
    return -1;
  }
  return fd;
}

void CurlShare::Track(int fd) {
  std::lock_guard lock(sockets_mu_);
  sockets_.push_back(fd);
}

int CurlShare::CloseSocket(void* self, curl_socket_t fd) {
  auto* share = static_cast<CurlShare*>(self);
  {
    std::lock_guard lock(share->sockets_mu_);
    std::erase(share->sockets_, fd);
  }
  return ::close(fd);
}

namespace {

// The address of `a` as text and its port; port -1 for other families.
long PortAndAddress(const sockaddr_storage& a, char (&text)[INET6_ADDRSTRLEN]) {
  text[0] = '\0';
  if (a.ss_family == AF_INET) {
    const auto* in = reinterpret_cast<const sockaddr_in*>(&a);
    inet_ntop(AF_INET, &in->sin_addr, text, sizeof text);
    return ntohs(in->sin_port);
  }
  if (a.ss_family == AF_INET6) {
    const auto* in6 = reinterpret_cast<const sockaddr_in6*>(&a);
    inet_ntop(AF_INET6, &in6->sin6_addr, text, sizeof text);
    return ntohs(in6->sin6_port);
  }
  return -1;
}

}  // namespace

int CurlShare::FindSocket(long local, const char* peer_ip, long peer) {
  std::lock_guard lock(sockets_mu_);
  for (int fd : sockets_) {
    sockaddr_storage a{}, b{};
    socklen_t alen = sizeof a, blen = sizeof b;
    char mine[INET6_ADDRSTRLEN], theirs[INET6_ADDRSTRLEN];
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &alen) != 0 ||
        ::getpeername(fd, reinterpret_cast<sockaddr*>(&b), &blen) != 0) {
      continue;
    }
    if (PortAndAddress(a, mine) == local && PortAndAddress(b, theirs) == peer &&
        std::strcmp(theirs, peer_ip) == 0) {
      return fd;
    }
  }
  return -1;
}

void CurlShare::Lock(CURL*, curl_lock_data data, curl_lock_access, void* self) {
  static_cast<CurlShare*>(self)->locks_[data].lock();
}

void CurlShare::Unlock(CURL*, curl_lock_data data, void* self) {
  static_cast<CurlShare*>(self)->locks_[data].unlock();
}

}  // namespace quarrix::http
