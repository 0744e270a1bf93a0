// A user-space model of a long link for the benchmark: a TCP relay on
// loopback that forwards every connection to one upstream address through a
// link with a round-trip time and a rate, shared by all connections (one
// link per direction).
//
//   link_shaper --to HOST:PORT [--listen PORT] [--rtt-ms 50] [--mbit 100]
//               [--receiver-window 0|1]
//
// Prints the port it listens on, then relays until SIGINT or SIGTERM and
// prints one line of totals: connections, and the bytes that went onto the
// link in each direction (a reply its client abandoned counts as far as it
// was sent).
//
// What is modelled, per connection and direction: a connection's first
// bytes from the client leave only one round trip after it was accepted
// (the TCP handshake); the sender's congestion window starts at ten
// segments and grows by every acknowledged byte (slow start), up to twice
// the link's bandwidth-delay product; bytes leave at the link's rate, after
// whatever the link is still sending, and arrive half a round trip later;
// their acknowledgement takes another half. Nothing is lost.
//
// With --receiver-window 1, the sender towards the client also keeps within
// the receive window that the client advertises (read from the loopback
// socket to it, as acknowledged bytes plus window): what a client's window
// holds back never enters the link, as on a real one. The client's buffer
// then grows for loopback's round trip, not for the link's, which holds
// long transfers back: use it to count bytes, not to time long transfers.
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <linux/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cinttypes>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;
using Nanos = std::chrono::nanoseconds;

constexpr int64_t kSegment = 1448;
constexpr int64_t kInitialWindow = 10 * kSegment;
constexpr size_t kChunk = 16 * 1024;
constexpr size_t kSendBuffer = 256 * 1024;  // read from the sender ahead of the link
// The receive buffer of the connection to the server: the sender's socket
// and this one are loopback, where the kernel would let them hold megabytes
// beyond kSendBuffer that a server's socket on a real link does not hold
// (its buffer follows its congestion window). Over HTTP/2 that matters:
// what a server has queued for a stream the client resets still crosses.
constexpr int kUpstreamReceiveBuffer = 64 * 1024;

struct Settings {
  std::string to_host = "127.0.0.1", to_port;
  int listen_port = 0;
  Nanos rtt = std::chrono::milliseconds(50);
  double bytes_per_sec = 100e6 / 8;
  bool receiver_window = false;
};

Settings g;
std::atomic<int64_t> g_connections{0};
std::atomic<int64_t> g_sent[2];  // 0: towards the server, 1: towards the client

// One direction of the link: busy until `free`.
struct Link {
  std::mutex mu;
  Clock::time_point free{};
  // Reserves the link for `n` bytes from `earliest` on; returns when they
  // have all left.
  Clock::time_point Send(int64_t n, Clock::time_point earliest) {
    std::lock_guard lock(mu);
    auto start = std::max(earliest, free);
    free = start + Nanos(static_cast<int64_t>(1e9 * static_cast<double>(n) / g.bytes_per_sec));
    return free;
  }
};
Link g_links[2];

struct Flight {
  std::string bytes;  // empty: the sender's end of data
  Clock::time_point arrive, acked;
};

bool SendAll(int fd, const char* p, size_t n) {
  while (n > 0) {
    ssize_t w = ::send(fd, p, n, MSG_NOSIGNAL);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

// The byte count up to which the receiver at the end of `fd` takes data:
// what it acknowledged plus its advertised window.
int64_t ReceiverEdge(int fd) {
  tcp_info info{};
  socklen_t len = sizeof info;
  if (::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &len) != 0 ||
      len < offsetof(tcp_info, tcpi_snd_wnd) + sizeof info.tcpi_snd_wnd) {
    return INT64_MAX;
  }
  return static_cast<int64_t>(info.tcpi_bytes_acked) + info.tcpi_snd_wnd;
}

// Relays src to dst through link `dir` until the sender ends or either side
// fails. `opened` is when the connection was accepted.
void Pump(int src, int dst, int dir, Clock::time_point opened) {
  const int64_t max_window = std::max<int64_t>(
      2 * static_cast<int64_t>(g.bytes_per_sec * std::chrono::duration<double>(g.rtt).count()),
      kInitialWindow);
  const Nanos half = g.rtt / 2;
  // The client may send once the handshake's round trip is over.
  const Clock::time_point earliest = dir == 0 ? opened + g.rtt : opened;
  int64_t window = kInitialWindow, in_flight = 0;
  std::string pending;
  std::deque<Flight> flights;     // in order of arrival
  std::deque<Flight> unacked;     // in order of acknowledgement
  bool src_done = false, fin_sent = false;
  int64_t put_on_link = 0;       // every byte this direction has sent
  bool window_shut = false;      // the receiver's window holds the rest back
  char buf[kChunk];
  while (true) {
    auto now = Clock::now();
    while (!unacked.empty() && unacked.front().acked <= now) {
      int64_t n = static_cast<int64_t>(unacked.front().bytes.size());
      in_flight -= n;
      window = std::min(window + n, max_window);
      unacked.pop_front();
    }
    while (!flights.empty() && flights.front().arrive <= now) {
      Flight& f = flights.front();
      if (f.bytes.empty()) {
        ::shutdown(dst, SHUT_WR);
        return;
      }
      if (!SendAll(dst, f.bytes.data(), f.bytes.size())) return;
      flights.pop_front();
    }
    window_shut = false;
    while (!pending.empty() && in_flight < window) {
      size_t n = std::min<size_t>({pending.size(), kChunk, static_cast<size_t>(window - in_flight)});
      if (dir == 1 && g.receiver_window) {
        int64_t room = ReceiverEdge(dst) - put_on_link;
        window_shut = room <= 0;
        if (window_shut) break;
        n = std::min<size_t>(n, static_cast<size_t>(room));
      }
      put_on_link += static_cast<int64_t>(n);
      auto left = g_links[dir].Send(static_cast<int64_t>(n), std::max(now, earliest));
      Flight f{pending.substr(0, n), left + half, left + g.rtt};
      pending.erase(0, n);
      in_flight += static_cast<int64_t>(n);
      g_sent[dir] += static_cast<int64_t>(n);
      unacked.push_back(f);
      flights.push_back(std::move(f));
    }
    if (src_done && pending.empty() && !fin_sent) {
      auto left = g_links[dir].Send(0, std::max(now, earliest));
      flights.push_back(Flight{"", left + half, left + half});
      fin_sent = true;
    }
    // Sleep until the next event, or until the sender has more.
    Clock::time_point next = Clock::time_point::max();
    if (!flights.empty()) next = flights.front().arrive;
    if (!unacked.empty()) next = std::min(next, unacked.front().acked);
    if (window_shut) next = std::min(next, now + std::chrono::milliseconds(1));  // look again
    bool want_read = !src_done && pending.size() < kSendBuffer;
    if (!want_read && next == Clock::time_point::max()) return;  // nothing left to do
    timespec ts{1, 0};
    if (next != Clock::time_point::max()) {
      auto d = std::max(Nanos(0), next - Clock::now());
      ts.tv_sec = static_cast<time_t>(d.count() / 1'000'000'000);
      ts.tv_nsec = static_cast<long>(d.count() % 1'000'000'000);
    }
    pollfd p{src, static_cast<short>(want_read ? POLLIN : 0), 0};
    int r = ::ppoll(&p, 1, &ts, nullptr);
    if (r > 0 && want_read && (p.revents & (POLLIN | POLLHUP | POLLERR))) {
      ssize_t n = ::recv(src, buf, sizeof buf, 0);
      if (n > 0) {
        pending.append(buf, static_cast<size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        src_done = true;
        if (n < 0) {  // reset: the other side hears of it at once
          ::shutdown(dst, SHUT_RDWR);
          return;
        }
      }
    }
  }
}

int ConnectUpstream() {
  addrinfo hints{}, *res = nullptr;
  hints.ai_socktype = SOCK_STREAM;
  if (::getaddrinfo(g.to_host.c_str(), g.to_port.c_str(), &hints, &res) != 0) return -1;
  int fd = -1;
  for (addrinfo* ai = res; ai && fd < 0; ai = ai->ai_next) {
    fd = ::socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC, ai->ai_protocol);
    if (fd >= 0) {
      ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &kUpstreamReceiveBuffer, sizeof kUpstreamReceiveBuffer);
    }
    if (fd >= 0 && ::connect(fd, ai->ai_addr, ai->ai_addrlen) != 0) {
      ::close(fd);
      fd = -1;
    }
  }
  ::freeaddrinfo(res);
  return fd;
}

void Relay(int client) {
  auto opened = Clock::now();
  int server = ConnectUpstream();
  if (server < 0) {
    ::close(client);
    return;
  }
  ++g_connections;
  int one = 1;
  ::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  ::setsockopt(server, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  std::thread up([=] { Pump(client, server, 0, opened); });
  Pump(server, client, 1, opened);
  // The client is gone or the reply is over: wake the other direction.
  ::shutdown(client, SHUT_RDWR);
  ::shutdown(server, SHUT_RDWR);
  up.join();
  ::close(client);
  ::close(server);
}

bool ParseArgs(int argc, char** argv) {
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string name = argv[i], value = argv[i + 1];
    if (name == "--to") {
      size_t colon = value.rfind(':');
      if (colon == std::string::npos) return false;
      g.to_host = value.substr(0, colon);
      g.to_port = value.substr(colon + 1);
    } else if (name == "--listen") {
      g.listen_port = std::atoi(value.c_str());
    } else if (name == "--rtt-ms") {
      g.rtt = Nanos(static_cast<int64_t>(std::atof(value.c_str()) * 1e6));
    } else if (name == "--receiver-window") {
      g.receiver_window = value == "1";
    } else if (name == "--mbit") {
      g.bytes_per_sec = std::atof(value.c_str()) * 1e6 / 8;
    } else {
      return false;
    }
  }
  return argc % 2 == 1 && !g.to_port.empty() && g.bytes_per_sec > 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (!ParseArgs(argc, argv)) {
    std::fprintf(stderr, "usage: link_shaper --to HOST:PORT [--listen PORT] [--rtt-ms 50] [--mbit 100] [--receiver-window 0|1]\n");
    return 2;
  }
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);
  signal(SIGPIPE, SIG_IGN);

  int lfd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  ::setsockopt(lfd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(g.listen_port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (::bind(lfd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(lfd, 64) != 0 ||
      ::getsockname(lfd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    std::perror("link_shaper: listen");
    return 1;
  }
  std::printf("%d\n", ntohs(addr.sin_port));
  std::fflush(stdout);
  std::thread([lfd] {
    while (true) {
      int fd = ::accept4(lfd, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) {
        if (errno == EINTR || errno == ECONNABORTED) continue;
        return;
      }
      std::thread(Relay, fd).detach();
    }
  }).detach();
  int sig = 0;
  sigwait(&stop, &sig);
  std::printf("connections=%" PRId64 " bytes_to_server=%" PRId64 " bytes_to_client=%" PRId64 "\n",
              g_connections.load(), g_sent[0].load(), g_sent[1].load());
  std::fflush(stdout);
  std::_Exit(0);
}
