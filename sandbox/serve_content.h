// Serving one resource the way a download host does: whole, by single byte
// ranges, conditionally on its validators, and, on request, with the faults
// that real hosts and networks produce.
#ifndef QX_SANDBOX_SERVE_CONTENT_H_
#define QX_SANDBOX_SERVE_CONTENT_H_

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "quarrix/error.h"
#include "quarrix/io.h"
#include "sandbox/http_server.h"

namespace sandbox {

// Faults and behaviours, all off by default.
struct ServeOptions {
  std::string etag;           // sent as ETag when non-empty, e.g. "\"abc\""
  std::string last_modified;  // sent as Last-Modified when non-empty
  std::string content_type = "application/octet-stream";
  bool ignore_range = false;      // answer every request 200 with everything
  int range_status = 0;           // answer Range requests with this status
  int first_status = 0;           // answer requests without Range with this
  bool no_content_length = false; // body delimited by closing the connection
  int64_t drop_after = -1;        // drop the connection after this many bytes
  int64_t short_by = 0;           // declare the full length, send this fewer
  int64_t stall_after = -1;       // stop sending after this many bytes, keep open
  int64_t rate_bytes_per_sec = 0; // pace the body
  int64_t drop_at = -1;           // drop the connection where the body reaches this offset
  std::string retry_after;        // sent as Retry-After with range_status
  // Range replies hold at most this many bytes, as hosts that cap them
  // send them: a 206 whose Content-Range ends before the resource does.
  int64_t range_piece = 0;
  // A range reply's Content-Length and body are this many bytes shorter
  // than its Content-Range says: it ends, cleanly, before its own end.
  int64_t range_body_short_by = 0;
  // How many replies to range requests range_status, drop_after, drop_at,
  // short_by, range_body_short_by and stall_after may spoil, counted down by
  // every copy of these options that shares it; with it, plain requests are
  // served whole. Null: every reply may be spoiled. Make one with FaultTimes.
  std::shared_ptr<std::atomic<int64_t>> fault_times;
};

// A count for ServeOptions::fault_times.
std::shared_ptr<std::atomic<int64_t>> FaultTimes(int64_t n);

// Whether `opt` may spoil one more reply; counts the reply when it may.
bool SpendFault(const ServeOptions& opt);

// Whether `opt` has a count of spoiled replies and it is used up.
bool FaultsSpent(const ServeOptions& opt);

// The bytes of a resource, read at any offset.
class ContentSource : public quarrix::ReaderAt {
 public:
  virtual int64_t Size() const = 0;
};

// A resource held in memory.
std::shared_ptr<ContentSource> StringContent(
    std::shared_ptr<const std::string> bytes);

// A ZIP archive of `dir_bytes` + 22 bytes that is all central directory:
// headers with 64 KB names, repeated to its end, made up as they are read.
std::shared_ptr<ContentSource> ClaimedDirectoryContent(uint32_t dir_bytes);

// A resource read from a file with pread, for archives too big to hold.
quarrix::Result<std::shared_ptr<ContentSource>> FileContent(
    const std::string& path);

// What one request looked like, as far as range tests care.
struct RequestRecord {
  std::string method;
  std::string range;     // the Range header, "" when absent
  std::string if_range;  // the If-Range header, "" when absent
  std::string host;      // the Host header
  bool authorization = false;
  int status = 0;        // what the resource answered
  uint64_t connection = 0;   // Request::connection
  bool tls_resumed = false;  // Request::tls_resumed
};

struct ServeStats {
  int64_t plain_requests = 0;   // without Range
  int64_t range_requests = 0;   // with Range
  int64_t body_bytes = 0;       // body bytes handed to the network
  // Body bytes that reached the client: handed-over bytes still in the
  // server's socket buffer when the client hung up never travelled.
  int64_t delivered_bytes = 0;
  int64_t authorized_requests = 0;  // requests that carried Authorization
  // Connections that carried requests for the resource, and how many of
  // them resumed an earlier TLS session.
  int64_t connections = 0;
  int64_t resumed_connections = 0;
  std::vector<RequestRecord> log;   // the first kMaxLog requests, in order
  static constexpr size_t kMaxLog = 10000;
};

// Counters that several connection threads update at once.
class ServeCounters {
 public:
  void Record(const RequestRecord& rec);
  void AddBody(int64_t n) { body_bytes_.fetch_add(n); }
  void AddDelivered(int64_t n) { delivered_bytes_.fetch_add(n); }
  ServeStats Snapshot() const;
  void Reset();

 private:
  mutable std::mutex mu_;
  std::atomic<int64_t> body_bytes_{0};
  std::atomic<int64_t> delivered_bytes_{0};
  ServeStats stats_;  // guarded by mu_, except body_bytes
  std::set<uint64_t> connections_;  // guarded by mu_
};

// Answers `req` from `content` under `opt`. Honours single byte ranges
// ("N-M", open-ended "N-" and suffix "-N") with 206 and Content-Range, 416
// with "bytes */LEN" for a start at or past the end, If-Range (a strong ETag
// or the exact Last-Modified text; otherwise the whole resource), and HEAD.
// Multiple or malformed ranges are ignored, as HTTP allows. `counters` may
// be null.
void ServeContent(const Request& req, Conn& c, ContentSource& content,
                  const ServeOptions& opt, ServeCounters* counters = nullptr);
void ServeContent(const Request& req, Conn& c,
                  std::shared_ptr<const std::string> content,
                  const ServeOptions& opt, ServeCounters* counters = nullptr);

// One resource with its options and counters, for tests that serve a single
// file: content and options may be swapped between requests from any thread
// (a swap is how a change of the resource is simulated).
class Resource {
 public:
  explicit Resource(std::shared_ptr<const std::string> content,
                    ServeOptions opt = {});
  explicit Resource(std::shared_ptr<ContentSource> content,
                    ServeOptions opt = {});

  void Serve(const Request& req, Conn& c);

  void SetContent(std::shared_ptr<const std::string> content);
  void SetContent(std::shared_ptr<ContentSource> content);
  void SetOptions(const ServeOptions& opt);
  ServeOptions options() const;
  ServeStats stats() const { return counters_.Snapshot(); }
  void ResetStats() { counters_.Reset(); }

 private:
  mutable std::mutex mu_;
  std::shared_ptr<ContentSource> content_;  // guarded by mu_
  ServeOptions opt_;                        // guarded by mu_
  ServeCounters counters_;
};

}  // namespace sandbox

#endif  // QX_SANDBOX_SERVE_CONTENT_H_
