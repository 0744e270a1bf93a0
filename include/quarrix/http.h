/// @file
/// A small HTTP client: requests, replies whose bodies are read on demand,
/// a replaceable transport (so that a transport can wrap another, adding a
/// header on the way), and a client that sends through it.
#include "quarrix/export.h"  // first: the language check
#if !defined(QUARRIX_HTTP_H_) && defined(QUARRIX_CXX20)
#define QUARRIX_HTTP_H_

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quarrix/context.h"
#include "quarrix/error.h"
#include "quarrix/export.h"
#include "quarrix/io.h"
#include "quarrix/url.h"

namespace quarrix::http {

/// The cause of a transfer that delivered nothing for longer than its stall
/// limit (TransportOptions::stall_timeout); the error names the host and the
/// limit: "no data from HOST for 60 seconds".
QUARRIX_EXPORT extern const Error ErrStalled;

/// The kind of failure that an HTTP error status stands for: 400
/// kInvalidArgument, 401 kUnauthenticated, 403 kPermissionDenied, 404 and
/// 410 kNotFound, 408 and 504 kDeadlineExceeded, 409 kAlreadyExists, 429
/// kResourceExhausted, any other 4xx kFailedPrecondition, any other 5xx
/// kUnavailable; kUnknown for the rest.
[[nodiscard]] QUARRIX_EXPORT ErrorCode CodeOfStatus(int status);

/// The header fields of a request or a reply. Names compare without regard to letter case; each name
/// keeps its list of values. Copying a Header copies every list.
class QUARRIX_EXPORT Header {
 public:
  /// A name and its values.
  using Field = std::pair<std::string, std::vector<std::string>>;

  /// The first value of `name`, or the empty text.
  std::string Get(std::string_view name) const;
  /// Every value of `name`; empty when absent.
  std::vector<std::string> Values(std::string_view name) const;
  /// Whether `name` has at least one value.
  bool Has(std::string_view name) const;
  /// Replaces every value of `name` with `value`.
  void Set(std::string_view name, std::string value);
  /// Appends `value` to the values of `name`.
  void Add(std::string_view name, std::string value);
  /// Removes `name` and its values.
  void Del(std::string_view name);

  /// Every field, in the order first set.
  const std::vector<Field>& fields() const { return fields_; }

 private:
  Field* Find(std::string_view name);
  const Field* Find(std::string_view name) const;
  std::vector<Field> fields_;
};

/// One HTTP request.
struct QUARRIX_EXPORT Request {
  /// "GET", "POST"...
  std::string method = "GET";
  /// The target.
  Url url;
  /// The header fields sent.
  Header header;
  /// The body, shared by copies of the request; absent means no body.
  std::shared_ptr<const std::string> body;
  /// The declared body length; 0 without a body.
  int64_t content_length = 0;
  /// The request's context; an absent one is sent as Background().
  Context ctx;
  /// False for a request that must go without credentials: a transport that
  /// adds them (the API client's adds its token) passes it on untouched.
  bool credentials = true;
  /// How many bytes of the reply's body the caller will read at most; -1
  /// (the default) for all of it. Nothing of it is sent: over HTTP/1.1 the
  /// default transport keeps the connection's receive window from reaching
  /// much past those bytes, so that a reply left unread beyond them (an
  /// open-ended range) does not fill the link with what nobody reads.
  /// Reading further works all the same, at first at the pace of a window
  /// that has to grow again.
  int64_t body_wanted = -1;

  /// A copy bound to `c`. The copy has header lists of its own; the body is
  /// shared.
  Request WithContext(Context c) const;
};

/// Builds a request. Fails when `url` does not parse.
[[nodiscard]] QUARRIX_EXPORT Result<Request> NewRequest(std::string method, std::string_view url,
                                                        std::shared_ptr<const std::string> body = nullptr);

/// One HTTP reply. The body is read on demand; whoever holds the reply
/// closes it (destroying the reply closes it too).
struct QUARRIX_EXPORT Response {
  /// 200, 404...
  int status_code = 0;
  std::string status;  ///< "200 OK"
  /// The header fields received.
  Header header;
  /// The declared length of the body; -1 when unknown.
  int64_t content_length = -1;
  /// The request that produced this reply: after redirects, the last one.
  std::shared_ptr<const Request> request;
  /// The body, read on demand.
  std::unique_ptr<ReadCloser> body;
};

/// A transport: sends one request and gives its reply, for a Client. A
/// transport used by a shared Client must accept calls from several threads
/// at once.
class QUARRIX_EXPORT RoundTripper {
 public:
  virtual ~RoundTripper() = default;
  /// Sends one request and returns the reply once its status and headers are
  /// known. Errors are transport failures; any status is a reply.
  [[nodiscard]] virtual Result<std::unique_ptr<Response>> RoundTrip(const Request& req) = 0;
};

/// Limits of the default transport. Neither puts a limit on a whole
/// transfer: a slow download that keeps moving is never cut off.
struct QUARRIX_EXPORT TransportOptions {
  /// How long establishing a connection may take: at least 1 ms, at most
  /// INT_MAX ms (some 24 days), which is what libcurl can be given.
  std::chrono::milliseconds connect_timeout{30000};
  /// How long a transfer may deliver nothing before it fails (zero or less:
  /// at its first wait).
  std::chrono::milliseconds stall_timeout{60000};
  /// The socket receive buffer (SO_RCVBUF); 0 leaves it to the system.
  int receive_buffer = 0;
  /// Opens a second connection to the same address beside the first one the
  /// transport makes, so that a request which will need a new connection
  /// (a range request after a reply that will be abandoned) finds the TCP
  /// handshake done.
  bool spare_connection = false;
  /// A file of PEM certificates of the authorities trusted for HTTPS.
  /// Empty (and ca_dir empty): libcurl's built-in locations, the system's
  /// bundle. Nothing is read from the environment.
  std::string ca_file;
  /// A directory of authorities' certificates named by their hash
  /// (`openssl rehash`), searched besides ca_file.
  std::string ca_dir;
  /// Offers HTTP/2 to https hosts (through ALPN) and uses it where the host
  /// picks it: every request to that host then shares one connection, and a
  /// reply closed before its end costs its stream, not the connection (it is
  /// not read to its end, and no spare is opened for it). Plain http and
  /// hosts that pick HTTP/1.1 are served as without it.
  bool http2 = false;
};

/// The transport over libcurl: HTTP/1.1, no compressed transfers, redirects
/// followed (at most 10), proxies from the environment, certificates checked
/// against the authorities that `opts` names (the system's otherwise), http
/// and https only. Connections are reused between replies that were
/// read to their end; closing a reply with at most 64 KiB left reads it to
/// its end first. With `http2`, https hosts that pick HTTP/2 are served over
/// one connection, whatever was left of the replies closed on it. Stalls
/// (TransportOptions::stall_timeout) are measured on SystemClock().
QUARRIX_EXPORT std::shared_ptr<RoundTripper> NewTransport(const TransportOptions& opts = {});

/// The process-wide default transport, made on first use.
QUARRIX_EXPORT std::shared_ptr<RoundTripper> DefaultTransport();

/// An HTTP client: sends requests through its transport.
///
/// Threads: Do may be called from any number of threads at once, as long as
/// `transport` is not replaced meanwhile. The transports of NewTransport and
/// DefaultTransport are safe for such use (their connection cache is shared
/// under a lock); each reply belongs to the thread that received it.
class QUARRIX_EXPORT Client {
 public:
  /// A client over `transport`, or over DefaultTransport() when null.
  explicit Client(std::shared_ptr<RoundTripper> transport = nullptr);

  /// The transport through which Do sends; callers may replace it.
  std::shared_ptr<RoundTripper> transport;

  /// Sends `req`. A transport failure comes back as `Method "URL": cause`,
  /// the method with only its first letter capitalised ("Get", "Post"), with
  /// the cause inspectable.
  [[nodiscard]] Result<std::unique_ptr<Response>> Do(const Request& req);
};

}  // namespace quarrix::http

#endif  // QUARRIX_HTTP_H_
