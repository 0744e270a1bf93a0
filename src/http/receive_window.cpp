#include "http/receive_window.h"

#include <linux/sockios.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <algorithm>
#include <climits>
#include <fstream>

namespace quarrix::http {

int64_t WindowCeiling() {
  // The third number of "min default max"; unknown: clamp all the way.
  static const int64_t ceiling = [] {
    std::ifstream in("/proc/sys/net/ipv4/tcp_rmem");
    int64_t least = 0, initial = 0, most = 0;
    if (in >> least >> initial >> most && most > 0) return most;
    return int64_t{INT_MAX};
  }();
  return ceiling;
}

namespace {

// What SO_RCVBUF may ask for (net.core.rmem_max); the system doubles it.
int64_t BufferRequestLimit() {
  static const int64_t limit = [] {
    std::ifstream in("/proc/sys/net/core/rmem_max");
    int64_t most = 0;
    if (in >> most && most > 0) return most;
    return int64_t{0};
  }();
  return limit;
}

}  // namespace

void ShutBuffer(int fd) {
  int least = 1;  // raised to the system's least
  (void)setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &least, sizeof least);
}

void OpenBuffer(int fd) {
  int most = static_cast<int>(std::min<int64_t>(BufferRequestLimit(), INT_MAX / 2));
  if (most > 0) (void)setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &most, sizeof most);
}

int64_t QueuedBytes(int fd) {
  int queued = 0;
  if (ioctl(fd, SIOCINQ, &queued) != 0) return 0;
  return queued;
}

void ClampWindow(int fd, int64_t bytes) {
  // 0 would mean "no clamp" and is refused on a connected socket.
  int clamp = static_cast<int>(std::clamp<int64_t>(bytes, 1, INT_MAX));
  (void)setsockopt(fd, IPPROTO_TCP, TCP_WINDOW_CLAMP, &clamp, sizeof clamp);
}

}  // namespace quarrix::http
