/// @file
/// The client of the Quarrix JSON API: base URL, user agent, a client-side
/// rate window, and an HTTP client whose transport puts the bearer token on
/// the requests to the API's own host.
#include "quarrix/export.h"  // first: the language check
#if !defined(QUARRIX_CLIENT_H_) && defined(QUARRIX_CXX20)
#define QUARRIX_CLIENT_H_

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "quarrix/clock.h"
#include "quarrix/context.h"
#include "quarrix/error.h"
#include "quarrix/export.h"
#include "quarrix/export_config.h"
#include "quarrix/export_job.h"
#include "quarrix/http.h"
#include "quarrix/io.h"
#include "quarrix/json_record.h"
#include "quarrix/retry.h"
#include "quarrix/url.h"

namespace quarrix {

/// Requests allowed per window of 60 seconds.
inline constexpr int64_t defaultRateLimit = 60;
/// The User-Agent header unless the caller sets another.
inline constexpr std::string_view defaultUserAgent = "quarrixkit";
/// The first sleep of WaitForExportJob; each later one is a second longer.
inline constexpr std::chrono::seconds firstPollInterval{3};
/// How long WaitForExportJob polls an unfinished job.
inline constexpr std::chrono::seconds waitLimit{300};

/// The length of the client's rate window.
inline constexpr std::chrono::seconds defaultRateWindow{60};

/// "rate limit exceeded": the client's own window is full; nothing was sent
/// (kResourceExhausted).
QUARRIX_EXPORT extern const Error ErrRateLimit;
/// "export job failed": the job waited for ended in state failed (kAborted).
QUARRIX_EXPORT extern const Error ErrJobFailed;
/// "timeout": the job was still unfinished after the wait's limit
/// (kDeadlineExceeded).
QUARRIX_EXPORT extern const Error ErrTimeout;

/// The reply behind the error of an API call that failed after the service
/// answered: an error status, or a body that did not decode. The error's code
/// follows the status (http::CodeOfStatus): 404 kNotFound, 401
/// kUnauthenticated, 403 kPermissionDenied, 429 kResourceExhausted, 5xx
/// kUnavailable...
struct QUARRIX_EXPORT ApiReply final : ErrorDetail {
  /// The HTTP status code: 404, 401, 429...
  int StatusCode = 0;
  /// The status line's text: "404 Not Found".
  std::string Status;
  /// The reply's header fields (Retry-After, for instance).
  http::Header Header;
  /// The request that produced the reply (after redirects, the last one).
  std::shared_ptr<const http::Request> Request;
};

/// The reply behind `err` (or an error it wraps); nullptr when the call
/// failed before the service answered.
[[nodiscard]] QUARRIX_EXPORT const ApiReply* ReplyOf(const Error& err);

/// The HTTP status code of the reply behind `err`; 0 when there was none.
[[nodiscard]] QUARRIX_EXPORT int StatusCode(const Error& err);

/// One reply of the API: status, headers, body and the request behind it.
class QUARRIX_EXPORT Response {
 public:
  /// Wraps `reply`, which must be present.
  explicit Response(std::unique_ptr<http::Response> reply) : reply_(std::move(reply)) {}
  /// The HTTP status code.
  int StatusCode() const { return reply_->status_code; }
  /// The reply's header fields.
  const http::Header& Header() const { return reply_->header; }
  /// Open only after a successful status and no decoding target; the holder
  /// closes it (destroying the Response does too).
  ReadCloser& Body() { return *reply_->body; }
  /// The request that produced the reply (after redirects, the last one).
  const http::Request& Request() const { return *reply_->request; }
  /// The whole reply.
  http::Response& Reply() { return *reply_; }

 private:
  std::unique_ptr<http::Response> reply_;
};

/// Where Do puts the reply body: nowhere, into a byte sink, or decoded from
/// its first JSON value into a record.
using Target = std::variant<std::monostate, Writer*, JsonDecodable*>;

/// How WaitForExportJob polls, passes time and reports. The defaults are
/// the service's usual schedule: a first sleep of firstPollInterval, each
/// later one a second longer, for up to waitLimit.
struct QUARRIX_EXPORT WaitOptions {
  /// The sleep before the first poll.
  std::chrono::seconds first_interval = firstPollInterval;
  /// How much longer each later sleep is than the one before.
  std::chrono::seconds increment{1};
  /// How long the job may stay unfinished: after a poll more than this
  /// after the call began, the wait ends with ErrTimeout.
  std::chrono::seconds limit = waitLimit;
  /// What the sleeps and the limit are measured with; when null, the
  /// client's own clock (ClientOptions::clock, or SystemClock()).
  std::shared_ptr<const Clock> clock;
  /// Called after each poll, on the waiting thread, with the job as the
  /// service reported it; may be empty.
  std::function<void(const ExportJob&)> polled;
};

/// How a Client is made; the defaults are the service's own rules. Frozen
/// for version 1, like every struct of the headers (see quarrix/version.h):
/// later options come in a struct of their own.
struct QUARRIX_EXPORT ClientOptions {
  /// Requests allowed per rate window; 0 or less: no client-side limit.
  int64_t rate_limit = defaultRateLimit;
  /// The length of the rate window.
  std::chrono::seconds rate_window = defaultRateWindow;
  /// What a request does when the window is full: false (the default) fails
  /// at once with ErrRateLimit and sends nothing; true waits for the next
  /// window (ending early, with the context's error, once the request's
  /// context is done).
  bool wait_for_rate_slot = false;
  /// What the window is measured with; SystemClock() when null.
  std::shared_ptr<const Clock> clock;
  /// Retries of the requests that are safe to repeat (GetExportJob, and so
  /// the polls of WaitForExportJob): a reply 5xx, a 429 with Retry-After
  /// (waited as asked, up to longest_retry_after; a longer ask fails with
  /// "service asked to retry after N s") and a connection that could not be
  /// made or broke are tried again after the policy's pauses, measured with
  /// `clock`; each attempt passes the rate window. Absent (the default): the
  /// first error stands, and a poll's error ends the wait.
  std::optional<retry::Policy> retry;
};

class Client;

/// Reads export jobs: the Export member of a Client. Safe to use from several
/// threads at once, as its Client is.
class QUARRIX_EXPORT ExportService {
 public:
  /// Reads one job. The identifier becomes one path segment below
  /// "export/", escaped so that it cannot name another path. Retried as
  /// ClientOptions::retry says.
  [[nodiscard]] Result<ExportJob> GetExportJob(const Context& ctx, std::string_view id);

  /// Waits for `job` to finish: sleeps opts.first_interval, checks `ctx`,
  /// polls, and so on with sleeps opts.increment longer each time. Gives the
  /// job once done; ErrJobFailed once failed; ErrTimeout when after a poll
  /// more than opts.limit has passed since the call began (the state is
  /// judged first, so a job done at that poll counts); the context's error
  /// (ErrCanceled, ErrDeadlineExceeded), or a poll's error, unchanged. The
  /// first poll always follows the first sleep.
  [[nodiscard]] Result<ExportJob> WaitForExportJob(const Context& ctx, ExportJob job,
                                                   const WaitOptions& opts = {});

 private:
  friend class Client;
  Client* client_ = nullptr;
};

/// Creates export jobs: the SimpleExport member of a Client. Safe to use from
/// several threads at once, as its Client is.
class QUARRIX_EXPORT SimpleExportService {
 public:
  /// Checks `config` (nothing is sent when it is invalid), posts it to
  /// "export/simple" and decodes the new job.
  [[nodiscard]] Result<ExportJob> CreateExport(const Context& ctx, const ExportConfig& config);

 private:
  friend class Client;
  Client* client_ = nullptr;
};

/// The client of the API. Errors of its calls that follow a reply carry that
/// reply (ReplyOf, StatusCode); Do gives the whole reply on success.
///
/// Threads: one Client may be used from any number of threads at once (its
/// rate window is guarded by a lock that is never held while waiting on the
/// network), provided BaseUrl and UserAgent are set before the first request
/// and not changed after. Each call runs on the caller's thread, with no
/// thread of its own (ExportJob::Download of several files is the one call
/// that starts one).
class QUARRIX_EXPORT Client {
 public:
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;
  /// Detaches the token from the HTTP client: it adds it to nothing more.
  ~Client();

  /// Resolved against for every request; its path must end with "/". The
  /// token goes only to its scheme, host and port.
  std::optional<Url> BaseUrl;
  /// The User-Agent header; empty means none is set.
  std::string UserAgent;
  /// Creates export jobs.
  SimpleExportService* SimpleExport = nullptr;
  /// Reads export jobs.
  ExportService* Export = nullptr;

  /// A request for `urlStr` resolved against BaseUrl, with `body` (if any)
  /// as its JSON body and the JSON headers set.
  [[nodiscard]] Result<http::Request> NewRequest(std::string_view method, std::string_view urlStr,
                                                 const JsonEncodable* body = nullptr) const;

  /// Sends `req` under the rate window and puts the reply where `v` says.
  /// After a successful status the body stays open in the Response unless
  /// `v` consumed it; after a failed one it is closed and the error carries
  /// the reply.
  [[nodiscard]] Result<Response> Do(const Context& ctx, const http::Request& req, Target v = {});

 private:
  friend std::unique_ptr<Client> NewClient(std::shared_ptr<http::Client>, std::string, const ClientOptions&);
  friend class ExportService;
  // The rest of the client's state (the rate window and its lock, the two
  // services, the HTTP client, the options) lives in the library, so that
  // its layout stays what it is whatever the client comes to hold.
  struct Impl;
  Client();
  void initalize();
  std::unique_ptr<Impl> impl_;
};

/// Makes the client. The transport of `httpClient` (a new client when null)
/// is replaced in place by one that adds "Authorization: Bearer <apiToken>"
/// to a copy of each request whose scheme, host and port are those of
/// BaseUrl at the time; every other request passes untouched. Each Client
/// made on one HTTP client sends its own requests with its own token; what
/// anybody else sends through that HTTP client gets the token of the first
/// of them (still alive) whose BaseUrl it goes to.
/// `options` sets the rate window, the clock it is measured with and the
/// retries.
[[nodiscard]] QUARRIX_EXPORT std::unique_ptr<Client> NewClient(std::shared_ptr<http::Client> httpClient,
                                                std::string apiToken, const ClientOptions& options = {});

/// Success for a status of 200-299; otherwise "unexpected status code N",
/// with ": message" when the body is a JSON object with a non-empty
/// "message", carrying the reply (ReplyOf). Reads from the body; does not
/// close it.
[[nodiscard]] QUARRIX_EXPORT Status CheckResponse(http::Response& res);

}  // namespace quarrix

#endif  // QUARRIX_CLIENT_H_
