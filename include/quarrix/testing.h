/// @file
/// Support for the tests of programs that use the library, header-only:
/// Sandbox runs the local service quarrix-sandbox (package quarrix-sandbox)
/// for one test and sets its faults; FakeTransport answers requests with
/// canned replies and records them, for tests that need no service at all.
///
/// For POSIX systems: a Sandbox is a child process.
#include "quarrix/export.h"  // first: the language check
#if !defined(QUARRIX_TESTING_H_) && defined(QUARRIX_CXX20)
#define QUARRIX_TESTING_H_

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quarrix/client.h"
#include "quarrix/clock.h"
#include "quarrix/error.h"
#include "quarrix/http.h"
#include "quarrix/io.h"
#include "quarrix/url.h"

namespace quarrix::testing {

/// How a Sandbox starts quarrix-sandbox.
struct SandboxOptions {
  /// The program: a path, or a name looked up in PATH.
  std::string program = "quarrix-sandbox";
  /// The API token that the service asks for (--token).
  std::string token = "test-token";
  /// How long each job runs before it is done (--done-after).
  std::chrono::milliseconds done_after{0};
  /// How long the service may take to print its URL.
  std::chrono::milliseconds start_timeout{10000};
};

/// The local service quarrix-sandbox, run for one test. It listens on a free
/// port of 127.0.0.1 and gives its base URL and token, clients made for it,
/// and its faults set through its control routes below /_sandbox/ (`man
/// quarrix-sandbox` lists the fault keys). The service stops when the
/// Sandbox is destroyed.
///
/// Threads: Stop and the move operations belong to one thread; the other
/// members may run on several threads at once.
class Sandbox {
 public:
  /// Starts the service and waits for its first line, the base URL.
  [[nodiscard]] static Result<Sandbox> Start(const SandboxOptions& opts = {}) {
    Sandbox s;
    s.token_ = opts.token;
    std::string after = std::to_string(static_cast<double>(opts.done_after.count()) / 1000);
    std::vector<std::string> args = {opts.program, "--token", opts.token, "--port", "0", "--done-after", after};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) return Fail(Errno("pipe"));
    s.pid_ = fork();
    if (s.pid_ == 0) {  // only async-signal-safe calls until exec
      dup2(out[1], STDOUT_FILENO);
      execvp(argv[0], argv.data());
      _exit(127);
    }
    int forked = errno;
    close(out[1]);
    if (s.pid_ < 0) {
      close(out[0]);
      return Fail(Error("could not start " + opts.program + ": " + std::strerror(forked)));
    }
    auto line = FirstLine(out[0], opts.start_timeout);
    close(out[0]);
    if (!line) return Fail(Error::Wrap("could not start " + opts.program + ": " + line.error().message() +
                                           s.ExitNote(),
                                       line.error()));
    auto url = Url::Parse(*line);
    if (!url) return Fail(Error::Wrap(opts.program + " printed no URL: " + url.error().message(), url.error()));
    s.base_url_ = std::move(*url);
    return s;
  }

  /// Takes over the service of `o`, which then holds none.
  Sandbox(Sandbox&& o) noexcept
      : pid_(std::exchange(o.pid_, -1)), base_url_(std::move(o.base_url_)), token_(std::move(o.token_)) {}
  /// Stops the service held, then takes over that of `o`.
  Sandbox& operator=(Sandbox&& o) noexcept {
    if (this != &o) {
      (void)Stop();
      pid_ = std::exchange(o.pid_, -1);
      base_url_ = std::move(o.base_url_);
      token_ = std::move(o.token_);
    }
    return *this;
  }
  /// Stops the service.
  ~Sandbox() { (void)Stop(); }

  /// The API base URL, such as http://127.0.0.1:40123/api/.
  const Url& base_url() const { return base_url_; }
  /// The API token it asks for.
  const std::string& token() const { return token_; }

  /// A client of this service: its token, BaseUrl set, the given options.
  [[nodiscard]] std::unique_ptr<Client> NewClient(ClientOptions opts = {}) const {
    auto client = quarrix::NewClient(nullptr, token_, std::move(opts));
    client->BaseUrl = base_url_;
    return client;
  }

  /// Sends `body` (JSON) to the control route `route` below /_sandbox/,
  /// such as "next-job-faults", and gives the reply's body; a reply other
  /// than 200 is an error that quotes the service's message.
  [[nodiscard]] Result<std::string> Control(std::string_view method, std::string_view route,
                                            std::string_view body = {}) const {
    QUARRIX_ASSIGN_OR_RETURN(auto ref, Url::Parse("../_sandbox/" + std::string(route)));
    QUARRIX_ASSIGN_OR_RETURN(auto url, base_url_.ResolveReference(ref));
    auto content = body.empty() ? nullptr : std::make_shared<const std::string>(body);
    QUARRIX_ASSIGN_OR_RETURN(auto req, http::NewRequest(std::string(method), url.String(), content));
    req.header.Set("Authorization", "Bearer " + token_);
    if (content) req.header.Set("Content-Type", "application/json");
    http::Client client;
    QUARRIX_ASSIGN_OR_RETURN(auto res, client.Do(req));
    QUARRIX_ASSIGN_OR_RETURN(std::string text, ReadAll(*res->body, 16 << 20));
    (void)res->body->Close();
    if (res->status_code != 200) {
      return Fail("sandbox " + std::string(method) + " /_sandbox/" + std::string(route) + ": " + res->status + ": " +
                  text);
    }
    return text;
  }

  /// Faults of the next job created, such as {"drop_at":2000,"fault_times":1}.
  [[nodiscard]] Status SetNextJobFaults(std::string_view faults) const {
    return Status(Control("POST", "next-job-faults", faults));
  }
  /// Faults of the archive download of the job `id`.
  [[nodiscard]] Status SetJobFaults(std::string_view id, std::string_view faults) const {
    return Status(Control("POST", "jobs/" + std::string(id) + "/faults", faults));
  }
  /// Queues faults of API replies, such as {"kind":"status","status":503}.
  [[nodiscard]] Status AddApiFault(std::string_view fault) const {
    return Status(Control("POST", "api-faults", fault));
  }

  /// Stops the service (SIGTERM) and waits for it; an error unless it
  /// exited with status 0. Stopping twice does nothing more.
  [[nodiscard]] Status Stop() {
    if (pid_ <= 0) return Ok();
    pid_t pid = std::exchange(pid_, -1);
    int status = 0;
    if (kill(pid, SIGTERM) != 0) return Fail(Errno("kill"));
    while (waitpid(pid, &status, 0) < 0) {
      if (errno != EINTR) return Fail(Errno("waitpid"));
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return Ok();
    return Fail("the sandbox ended with status " + std::to_string(status));
  }

 private:
  Sandbox() = default;

  static Error Errno(const char* what) { return Error(std::string(what) + ": " + std::strerror(errno)); }

  // The first line of `fd`, without its line feed.
  static Result<std::string> FirstLine(int fd, std::chrono::milliseconds timeout) {
    std::string line;
    std::shared_ptr<const Clock> clock = SystemClock();
    auto end = clock->Now() + timeout;
    for (;;) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - clock->Now());
      pollfd p{fd, POLLIN, 0};
      int ready = poll(&p, 1, static_cast<int>(std::max<int64_t>(left.count(), 0)));
      if (ready < 0 && errno == EINTR) continue;
      if (ready < 0) return Fail(Errno("poll"));
      if (ready == 0) return Fail("no URL within " + std::to_string(timeout.count()) + " ms");
      char c;
      ssize_t n = read(fd, &c, 1);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return Fail(Errno("read"));
      if (n == 0) return Fail("it ended without printing its URL");
      if (c == '\n') return line;
      if (line.size() > 4096) return Fail("its first line is too long");
      line.push_back(c);
    }
  }

  // How the child ended, when it has; it is reaped.
  std::string ExitNote() {
    int status = 0;
    if (pid_ > 0 && waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      if (WIFEXITED(status)) return " (exit status " + std::to_string(WEXITSTATUS(status)) + ")";
      return " (status " + std::to_string(status) + ")";
    }
    return "";
  }

  pid_t pid_ = -1;
  Url base_url_;
  std::string token_;
};

/// A fake transport for tests: it answers each request with the next canned
/// reply, in the order queued, and records every request. A request with no reply
/// left fails with "fake transport: no reply for METHOD URL".
///
/// Threads: safe from several threads at once, as a Client's transport must
/// be.
class FakeTransport : public http::RoundTripper {
 public:
  /// Queues a reply of `status` with `body` and `header`.
  void AddReply(int status, std::string body, http::Header header = {}) {
    std::lock_guard<std::mutex> lock(mu_);
    replies_.push_back(Canned{status, std::move(body), std::move(header), std::nullopt});
  }
  /// Queues a transport failure: the request fails with `err`.
  void AddFailure(Error err) {
    std::lock_guard<std::mutex> lock(mu_);
    replies_.push_back(Canned{0, {}, {}, std::move(err)});
  }
  /// Copies of the requests received so far, in order.
  std::vector<http::Request> requests() const {
    std::lock_guard<std::mutex> lock(mu_);
    return requests_;
  }

  /// Records `req` and gives the next canned reply.
  [[nodiscard]] Result<std::unique_ptr<http::Response>> RoundTrip(const http::Request& req) override {
    std::lock_guard<std::mutex> lock(mu_);
    requests_.push_back(req);
    if (replies_.empty()) return Fail("fake transport: no reply for " + req.method + " " + req.url.String());
    Canned next = std::move(replies_.front());
    replies_.pop_front();
    if (next.failure) return Fail(*next.failure);
    auto res = std::make_unique<http::Response>();
    res->status_code = next.status;
    res->status = std::to_string(next.status) + " " + Reason(next.status);
    res->header = std::move(next.header);
    res->content_length = static_cast<int64_t>(next.body.size());
    res->request = std::make_shared<const http::Request>(req);
    res->body = std::make_unique<Body>(std::move(next.body));
    return res;
  }

 private:
  struct Canned {
    int status;
    std::string body;
    http::Header header;
    std::optional<Error> failure;
  };

  // A reply body over a text.
  class Body : public ReadCloser {
   public:
    explicit Body(std::string text) : text_(std::move(text)) {}
    Result<size_t> Read(std::span<char> buf) override {
      size_t n = std::min(buf.size(), text_.size() - at_);
      std::copy_n(text_.data() + at_, n, buf.data());
      at_ += n;
      return n;
    }
    Status Close() override { return Ok(); }

   private:
    std::string text_;
    size_t at_ = 0;
  };

  static std::string Reason(int status) {
    switch (status) {
      case 200: return "OK";
      case 201: return "Created";
      case 206: return "Partial Content";
      case 400: return "Bad Request";
      case 401: return "Unauthorized";
      case 403: return "Forbidden";
      case 404: return "Not Found";
      case 429: return "Too Many Requests";
      case 500: return "Internal Server Error";
      case 503: return "Service Unavailable";
      default: return "Status";
    }
  }

  mutable std::mutex mu_;
  std::deque<Canned> replies_;
  std::vector<http::Request> requests_;
};

}  // namespace quarrix::testing

#endif  // QUARRIX_TESTING_H_
