// What the transfers of one transport share: the connection cache, the DNS
// cache and TLS sessions, guarded for use from several threads.
#ifndef QX_HTTP_CURL_SHARE_H_
#define QX_HTTP_CURL_SHARE_H_

#include <sys/socket.h>

#include <memory>
#include <mutex>
#include <vector>

#include "http/curl_api.h"

namespace quarrix::http {

class CurlShare {
 public:
  // Loads libcurl if need be.
  static Result<std::shared_ptr<CurlShare>> Make();
  ~CurlShare();
  CurlShare(const CurlShare&) = delete;
  CurlShare& operator=(const CurlShare&) = delete;

  CURLSH* handle() const { return sh_; }
  const CurlApi& api() const { return *api_; }

  // A spare TCP connection: opened once, beside the first connection that
  // the transport makes, to the same address, so that the next request
  // needing a new connection finds its handshake done.
  // Starts connecting a spare to `addr`, unless one was opened before.
  void OpenSpare(const sockaddr* addr, socklen_t len);
  // The spare, when it is connected to exactly `addr`; the caller owns it.
  // -1 otherwise (a spare still connecting, or refused, is dropped).
  int TakeSpare(const sockaddr* addr, socklen_t len);

  // The sockets of the transport's connections, so that a transfer can find
  // the one it runs on (libcurl names it only once the transfer is over).
  // Track when a socket is handed to libcurl; CloseSocket is libcurl's
  // close-socket callback, with the share as its data.
  void Track(int fd);
  static int CloseSocket(void* self, curl_socket_t fd);
  // The tracked socket from local port `local` to `peer_ip` port `peer`
  // (the system may give two connections to different hosts one local
  // port); -1 when none.
  int FindSocket(long local, const char* peer_ip, long peer);

 private:
  explicit CurlShare(const CurlApi* api);
  static void Lock(CURL*, curl_lock_data data, curl_lock_access, void* self);
  static void Unlock(CURL*, curl_lock_data data, void* self);

  const CurlApi* api_;
  CURLSH* sh_;
  std::mutex locks_[CURL_LOCK_DATA_LAST];

  std::mutex spare_mu_;
  bool spare_opened_ = false;  // guarded by spare_mu_, like the three below
  int spare_fd_ = -1;
  sockaddr_storage spare_addr_{};
  socklen_t spare_len_ = 0;

  std::mutex sockets_mu_;
  std::vector<int> sockets_;  // guarded by sockets_mu_
};

}  // namespace quarrix::http

#endif  // QX_HTTP_CURL_SHARE_H_
