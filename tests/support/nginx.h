// Debian's nginx for tests that need a server speaking what the sandbox does
// not (HTTP/2): started by the test on loopback, on free ports, with its
// prefix, configuration and logs in a scratch directory, and stopped with
// the object. Its access log tells the protocol and the connection of every
// request.
#ifndef QX_TESTS_SUPPORT_NGINX_H_
#define QX_TESTS_SUPPORT_NGINX_H_

#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/files.h"

extern char** environ;

namespace quarrix::testing {

class Nginx {
 public:
  struct Options {
    std::string cert, key;  // PEM files of the HTTPS certificate
    std::string root;       // served as it is (ranges, ETag, Last-Modified)
    // Directives of the server block beyond listen, TLS and root, e.g. a
    // location that passes requests on to another server.
    std::string server_directives;
  };

  // One line of the access log.
  struct Request {
    std::string connection;  // nginx's process and its serial number of the connection
    std::string protocol;    // "HTTP/2.0", "HTTP/1.1"
    int port = 0;            // the port it arrived on
    int status = 0;
    std::string uri;
    std::string range, if_range;  // "" when absent
  };

  explicit Nginx(Options opt) : opt_(std::move(opt)) {
    if (dir_.path().empty()) return;
    // A port picked here may be taken before nginx binds it: try again.
    for (int attempt = 0; attempt < 5 && pid_ < 0; ++attempt) {
      h2_port_ = FreePort();
      h1_port_ = FreePort();
      if (h2_port_ > 0 && h1_port_ > 0 && h2_port_ != h1_port_) Start();
    }
  }
  ~Nginx() { Stop(); }
  Nginx(const Nginx&) = delete;
  Nginx& operator=(const Nginx&) = delete;

  bool ok() const { return pid_ > 0; }
  // https://127.0.0.1:PORT, offering HTTP/2 and HTTP/1.1 through ALPN.
  std::string h2_url() const { return "https://127.0.0.1:" + std::to_string(h2_port_); }
  // https://127.0.0.1:PORT, HTTP/1.1 only.
  std::string h1_url() const { return "https://127.0.0.1:" + std::to_string(h1_port_); }
  int h2_port() const { return h2_port_; }
  int h1_port() const { return h1_port_; }
  // What nginx wrote to its error log.
  std::string ErrorLog() const { return ReadFileText(dir_.path() + "/error.log"); }

  // Stops nginx and starts it again on the same ports: every connection
  // to it drops. True when it is up again.
  bool Restart() {
    Kill();
    Start();
    return ok();
  }

  // Stops nginx (fast shutdown), so that every request is in the log.
  // Connections their clients have ended are let go first: nginx logs the
  // requests on a connection when it sees the connection end, which a fast
  // shutdown would cut short on a busy machine.
  void Stop() {
    if (pid_ <= 0) return;
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (HoldsEndedConnections() && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    Kill();
  }

  // The requests served so far, in the order they ended. Requests still
  // under way (a stream a client reset) may show up only after Stop().
  std::vector<Request> Log() const {
    std::vector<Request> out;
    std::ifstream in(dir_.path() + "/access.log");
    std::string line;
    while (std::getline(in, line)) {
      // conn proto port status "uri" "range" "if-range"
      std::istringstream s(line);
      Request r;
      s >> r.connection >> r.protocol >> r.port >> r.status;
      r.uri = Quoted(s);
      r.range = Quoted(s);
      r.if_range = Quoted(s);
      out.push_back(std::move(r));
    }
    return out;
  }

  // The distinct connections among `log`.
  static size_t Connections(const std::vector<Request>& log) {
    std::set<std::string> c;
    for (const auto& r : log) c.insert(r.connection);
    return c.size();
  }

 private:
  static std::string Quoted(std::istringstream& s) {
    std::string v;
    s >> std::quoted(v);
    return v == "-" ? "" : v;
  }

  static int FreePort() {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    int port = -1;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0) {
      port = ntohs(a.sin_port);
    }
    ::close(fd);
    return port;
  }

  void Kill() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
  }

  // Whether nginx still holds a connection its client has ended: a socket
  // of its own that the kernel's TCP table lists as closed by the peer
  // (CLOSE_WAIT) or no longer lists at all (reset).
  bool HoldsEndedConnections() const {
    std::map<std::string, std::string> state;  // socket inode -> TCP state
    std::ifstream tcp("/proc/net/tcp");
    std::string line;
    std::getline(tcp, line);  // the heading
    while (std::getline(tcp, line)) {
      std::istringstream s(line);
      std::string field[10];
      for (auto& f : field) s >> f;
      state[field[9]] = field[3];
    }
    std::error_code ec;
    for (const auto& fd : std::filesystem::directory_iterator("/proc/" + std::to_string(pid_) + "/fd", ec)) {
      std::string target = std::filesystem::read_symlink(fd.path(), ec).native();
      if (ec || !target.starts_with("socket:[")) continue;
      auto it = state.find(target.substr(8, target.size() - 9));
      if (it == state.end() || it->second == "08") return true;
    }
    return false;
  }

  static bool Accepts(int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    bool up = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(fd);
    return up;
  }

  void WriteConfig() const {
    const std::string& d = dir_.path();
    std::ofstream conf(d + "/nginx.conf");
    conf << "daemon off;\nmaster_process off;\n"
         << "pid " << d << "/nginx.pid;\nerror_log " << d << "/error.log;\n"
         << "events { worker_connections 64; }\n"
         << "http {\n";
    for (const char* t : {"client_body", "proxy", "fastcgi", "uwsgi", "scgi"}) {
      conf << "  " << t << "_temp_path " << d << "/tmp;\n";
    }
    conf << "  log_format qx '$pid.$connection $server_protocol $server_port $status \"$uri\" "
            "\"$http_range\" \"$http_if_range\"';\n"
         << "  access_log " << d << "/access.log qx;\n"
         << "  server {\n"
         << "    listen 127.0.0.1:" << h2_port_ << " ssl http2;\n"
         << "    listen 127.0.0.1:" << h1_port_ << " ssl;\n"
         << "    ssl_certificate " << opt_.cert << ";\n"
         << "    ssl_certificate_key " << opt_.key << ";\n"
         << "    root " << opt_.root << ";\n"
         << opt_.server_directives << "\n"
         << "  }\n}\n";
  }

  void Start() {
    std::filesystem::create_directories(dir_.path() + "/tmp");
    WriteConfig();
    std::string prefix = dir_.path(), conf = prefix + "/nginx.conf", err = prefix + "/error.log";
    std::vector<char*> argv;
    std::string args[] = {"nginx", "-p", prefix, "-e", err, "-c", conf};
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    // /usr/sbin is not on every user's PATH.
    const char* bin = ::access("/usr/sbin/nginx", X_OK) == 0 ? "/usr/sbin/nginx" : "nginx";
    // nginx gets none of this process's descriptors (libcurl's own, such as
    // the socket pair of a multi handle, are not close-on-exec): a socket
    // that is not nginx's own would look to Stop() like an ended connection.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    int spawned = posix_spawnp(&pid, bin, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return;
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < until) {
      int status = 0;
      if (::waitpid(pid, &status, WNOHANG) == pid) return;  // it gave up (a port taken?)
      if (Accepts(h2_port_) && Accepts(h1_port_)) {
        pid_ = pid;
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
  }

  Options opt_;
  ScratchDir dir_{"qx-nginx"};
  pid_t pid_ = -1;
  int h2_port_ = -1, h1_port_ = -1;
};

}  // namespace quarrix::testing

#endif  // QX_TESTS_SUPPORT_NGINX_H_
