/*
 * Implements the shared counters and the swappable single resource declared in serve_content.h.
 * ServeCounters keeps request tallies and a capped log under a mutex, while byte totals are
 * atomics merged in at snapshot time. Resource takes copies of its content pointer and options
 * under its own lock, then passes them with its counters to ServeContent.
 */
#include "sandbox/serve_content.h"

namespace sandbox {

void ServeCounters::Record(const RequestRecord& rec) {
  std::lock_guard<std::mutex> lock(mu_);
  (rec.range.empty() ? stats_.plain_requests : stats_.range_requests)++;
  if (rec.authorization) stats_.authorized_requests++;
  // A connection is counted, and checked for TLS resumption, only on the first request seen with
  // its id; id 0 is never counted.
  if (rec.connection != 0 && connections_.insert(rec.connection).second) {
    stats_.connections++;
    if (rec.tls_resumed) stats_.resumed_connections++;
  }
  // Beyond kMaxLog entries, requests are still tallied but no longer logged.
  if (stats_.log.size() < ServeStats::kMaxLog) stats_.log.push_back(rec);
}

ServeStats ServeCounters::Snapshot() const {
  std::lock_guard<std::mutex> lock(mu_);
  ServeStats s = stats_;
  // The byte totals live outside stats_ as atomics, so they are copied in here under the lock.
  s.body_bytes = body_bytes_.load();
  s.delivered_bytes = delivered_bytes_.load();
  return s;
}

void ServeCounters::Reset() {
  std::lock_guard<std::mutex> lock(mu_);
  stats_ = ServeStats{};
  connections_.clear();
  body_bytes_.store(0);
  delivered_bytes_.store(0);
}

Resource::Resource(std::shared_ptr<const std::string> content, ServeOptions opt)
    : content_(StringContent(std::move(content))), opt_(std::move(opt)) {}

Resource::Resource(std::shared_ptr<ContentSource> content, ServeOptions opt)
    : content_(std::move(content)), opt_(std::move(opt)) {}

void Resource::Serve(const Request& req, Conn& c) {
  std::shared_ptr<ContentSource> content;
  ServeOptions opt;
  {
    // Copies, so that a swap during a long reply affects only later ones.
    std::lock_guard<std::mutex> lock(mu_);
    content = content_;
    opt = opt_;
  }
  ServeContent(req, c, *content, opt, &counters_);
}

void Resource::SetContent(std::shared_ptr<const std::string> content) {
  SetContent(StringContent(std::move(content)));
}

void Resource::SetContent(std::shared_ptr<ContentSource> content) {
  std::lock_guard<std::mutex> lock(mu_);
  content_ = std::move(content);
}

void Resource::SetOptions(const ServeOptions& opt) {
  std::lock_guard<std::mutex> lock(mu_);
  opt_ = opt;
}

ServeOptions Resource::options() const {
  std::lock_guard<std::mutex> lock(mu_);
  return opt_;
}

}  // namespace sandbox
