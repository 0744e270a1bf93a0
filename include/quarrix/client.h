// The client of the Quarrix JSON API: base URL, user agent, a client-side
// rate window, and an HTTP client whose transport puts the bearer token on
// every request.
#ifndef QUARRIX_CLIENT_H_
#define QUARRIX_CLIENT_H_

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "quarrix/context.h"
#include "quarrix/error.h"
#include "quarrix/export_config.h"
#include "quarrix/export_job.h"
#include "quarrix/http.h"
#include "quarrix/io.h"
#include "quarrix/json_record.h"
#include "quarrix/url.h"

namespace quarrix {

inline constexpr int64_t defaultRateLimit = 60;
inline constexpr std::string_view defaultUserAgent = "quarrixkit";

// One reply of the API: status, headers, body and the request behind it.
class Response {
 public:
  explicit Response(std::unique_ptr<http::Response> reply) : reply_(std::move(reply)) {}
  int StatusCode() const { return reply_->status_code; }
  const http::Header& Header() const { return reply_->header; }
  // Open only after a successful status and no decoding target; the holder
  // closes it (destroying the Response does too).
  ReadCloser& Body() { return *reply_->body; }
  const http::Request& Request() const { return *reply_->request; }
  http::Response& Reply() { return *reply_; }

 private:
  std::unique_ptr<http::Response> reply_;
};

// What an API operation gives back: a value and a Response, either of which
// may be absent, beside an error, which may be absent.
template <class T>
struct ApiResult {
  std::optional<T> value;
  std::unique_ptr<Response> response;
  std::optional<Error> error;
};

// Where Do puts the reply body: nowhere, into a byte sink, or decoded from
// its first JSON value into a record.
using Target = std::variant<std::monostate, Writer*, JsonDecodable*>;

class Client;

class ExportService {
 public:
  // Reads one job. The identifier becomes one path segment below
  // "export/", escaped so that it cannot name another path.
  ApiResult<ExportJob> GetExportJob(const Context& ctx, std::string_view id);

 private:
  friend class Client;
  Client* client_ = nullptr;
};

class SimpleExportService {
 public:
  // Checks `config` (nothing is sent when it is invalid), posts it to
  // "export/simple" and decodes the new job.
  ApiResult<ExportJob> CreateExport(const Context& ctx, const ExportConfig& config);

 private:
  friend class Client;
  Client* client_ = nullptr;
};

using ClockFn = std::function<std::chrono::steady_clock::time_point()>;

class Client {
 public:
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // Resolved against for every request; its path must end with "/".
  std::optional<Url> BaseUrl;
  // The User-Agent header; empty means none is set.
  std::string UserAgent;
  SimpleExportService* SimpleExport = &simple_export_;
  ExportService* Export = &export_;

  // A request for `urlStr` resolved against BaseUrl, with `body` (if any)
  // as its JSON body and the JSON headers set.
  Result<http::Request> NewRequest(std::string_view method, std::string_view urlStr,
                                   const JsonEncodable* body = nullptr) const;

  // Sends `req` under the rate window and puts the reply where `v` says.
  // After a failed status the body is closed; after a successful one it
  // stays open in the Response unless `v` consumed it.
  ApiResult<std::monostate> Do(const Context& ctx, const http::Request& req, Target v = {});

 private:
  friend std::unique_ptr<Client> NewClient(std::shared_ptr<http::Client>, std::string, ClockFn);
  Client() = default;
  void initalize();
  std::optional<Error> takeRateSlot();

  struct Rate {
    int64_t limit = 0;
    int64_t used = 0;
    std::chrono::steady_clock::time_point reset;
  };
  std::mutex rateMutex;
  Rate rate;
  SimpleExportService simple_export_;
  ExportService export_;
  std::shared_ptr<http::Client> client;
  ClockFn now_;
};

// Makes the client. When `httpClient` is given, its transport is replaced
// in place by one that adds "Authorization: Bearer <apiToken>" to a copy of
// every request, so anything sent through it afterwards carries the token.
// `clock` stands in for the steady clock in tests of the rate window.
std::unique_ptr<Client> NewClient(std::shared_ptr<http::Client> httpClient, std::string apiToken,
                                  ClockFn clock = nullptr);

// Turns a reply status outside 200-299 into "unexpected status code N",
// with ": message" when the body is a JSON object with a non-empty
// "message". Reads from the body; does not close it.
std::optional<Error> CheckResponse(http::Response& res);

}  // namespace quarrix

#endif  // QUARRIX_CLIENT_H_
