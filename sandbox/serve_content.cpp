#include "sandbox/serve_content.h"

#include <algorithm>
#include <chrono>
#include <vector>

#include "sandbox/byte_range.h"

namespace sandbox {
namespace {

constexpr int64_t kChunk = 64 * 1024;

// How a body ends once its limit is reached.
enum class BodyEnd { kComplete, kDrop, kStall };

struct BodyPlan {
  int64_t offset = 0;
  int64_t length = 0;  // the bytes the head promises
  int64_t limit = 0;   // the bytes actually sent
  BodyEnd end = BodyEnd::kComplete;
};

BodyPlan PlanBody(int64_t offset, int64_t length, const ServeOptions& opt, bool ranged) {
  BodyPlan p{offset, length, length, BodyEnd::kComplete};
  auto cut = [&p](int64_t at, BodyEnd how) {
    if (at >= 0 && at < p.limit) {
      p.limit = at;
      p.end = how;
    }
  };
  cut(opt.drop_after, BodyEnd::kDrop);
  if (opt.drop_at >= offset) cut(opt.drop_at - offset, BodyEnd::kDrop);
  if (opt.short_by > 0) cut(std::max<int64_t>(0, length - opt.short_by), BodyEnd::kDrop);
  cut(opt.stall_after, BodyEnd::kStall);
  // Counted faults spoil range replies only: a client that reads by
  // ranges abandons the plain reply's body, which would spend them unseen.
  if (p.end != BodyEnd::kComplete && opt.fault_times && (!ranged || !SpendFault(opt))) {
    return {offset, length, length, BodyEnd::kComplete};
  }
  return p;
}

// Sleeps until `sent` bytes are due under the pace; false when the peer or
// the server went away meanwhile.
bool Pace(Conn& c, std::chrono::steady_clock::time_point start, int64_t sent,
          int64_t rate) {
  auto due = start + std::chrono::microseconds(sent * 1000000 / rate);
  auto now = std::chrono::steady_clock::now();
  if (due <= now) return true;
  auto ms = std::chrono::ceil<std::chrono::milliseconds>(due - now);
  return c.Wait(ms);
}

void SendBody(Conn& c, ContentSource& src, const BodyPlan& plan,
              const ServeOptions& opt, ServeCounters* counters) {
  int64_t chunk = kChunk;
  if (opt.rate_bytes_per_sec > 0) {
    chunk = std::clamp<int64_t>(opt.rate_bytes_per_sec / 20, 1, kChunk);
  }
  std::vector<char> buf(static_cast<size_t>(chunk));
  auto start = std::chrono::steady_clock::now();
  int64_t sent = 0;
  while (sent < plan.limit) {
    size_t n = static_cast<size_t>(std::min(chunk, plan.limit - sent));
    auto got = src.ReadAt(std::span<char>(buf.data(), n), plan.offset + sent);
    if (!got || *got == 0) return c.Drop();  // the source shrank or failed
    // Counted before the write so that a peer that has read everything
    // finds the count complete; taken back when the write fails.
    if (counters) counters->AddBody(static_cast<int64_t>(*got));
    if (!c.Write(std::string_view(buf.data(), *got))) {
      if (counters) counters->AddBody(-static_cast<int64_t>(*got));
      return;
    }
    sent += static_cast<int64_t>(*got);
    if (opt.rate_bytes_per_sec > 0 &&
        !Pace(c, start, sent, opt.rate_bytes_per_sec)) {
      return;
    }
  }
  if (plan.end == BodyEnd::kDrop) c.Drop();
  if (plan.end == BodyEnd::kStall) c.WaitUntilGone();
}

// Sends the body and counts how much of it reached the client. A body sent
// in full is waited for (briefly) until the client has acknowledged it; one
// the client abandoned counts only what its side received.
void SendBodyCounted(Conn& c, ContentSource& src, const BodyPlan& plan,
                     const ServeOptions& opt, ServeCounters* counters) {
  int64_t acked0 = c.bytes_acked();
  int64_t written0 = c.body_bytes_written();
  SendBody(c, src, plan, opt, counters);
  if (!counters || acked0 < 0) return;
  int64_t sent = c.body_bytes_written() - written0;
  int64_t acked = c.bytes_acked() - acked0;
  for (int i = 0; i < 500 && acked < sent && c.bytes_acked() >= 0; ++i) {
    if (!c.Wait(std::chrono::milliseconds(2))) break;
    acked = c.bytes_acked() - acked0;
  }
  counters->AddDelivered(std::clamp<int64_t>(acked, 0, sent));
}

void AddValidators(HeaderList& h, const ServeOptions& opt) {
  if (!opt.etag.empty()) h.emplace_back("ETag", opt.etag);
  if (!opt.last_modified.empty()) h.emplace_back("Last-Modified", opt.last_modified);
}

void FaultReply(Conn& c, int status, const std::string& retry_after) {
  HeaderList h;
  if (!retry_after.empty()) h.emplace_back("Retry-After", retry_after);
  Reply(c, status, "text/plain",
        std::to_string(status) + " " + std::string(ReasonPhrase(status)) + "\n", h);
}

void Unsatisfiable(Conn& c, int64_t size, const ServeOptions& opt) {
  HeaderList h{{"Content-Range", "bytes */" + std::to_string(size)},
               {"Content-Length", "0"}};
  AddValidators(h, opt);
  c.WriteHead(416, h);
}

RequestRecord MakeRecord(const Request& req) {
  return RequestRecord{req.method, req.Header("Range"), req.Header("If-Range"),
                       req.Header("Host"), req.HasHeader("Authorization"), 0,
                       req.connection, req.tls_resumed};
}

}  // namespace

std::shared_ptr<std::atomic<int64_t>> FaultTimes(int64_t n) {
  return std::make_shared<std::atomic<int64_t>>(n);
}

bool SpendFault(const ServeOptions& opt) {
  if (!opt.fault_times) return true;
  int64_t left = opt.fault_times->load();
  while (left > 0 && !opt.fault_times->compare_exchange_weak(left, left - 1)) {
  }
  return left > 0;
}

bool FaultsSpent(const ServeOptions& opt) {
  return opt.fault_times && opt.fault_times->load() <= 0;
}

void ServeContent(const Request& req, Conn& c, ContentSource& content,
                  const ServeOptions& opt, ServeCounters* counters) {
  RequestRecord rec = MakeRecord(req);
  bool has_range = req.HasHeader("Range");
  int64_t size = content.Size();
  auto record = [&](int status) {
    rec.status = status;
    if (counters) counters->Record(rec);
  };
  if (req.method != "GET" && req.method != "HEAD") {
    record(405);
    return Reply(c, 405, "text/plain", "only GET and HEAD\n", {{"Allow", "GET, HEAD"}});
  }
  if (has_range && opt.range_status != 0 && SpendFault(opt)) {
    record(opt.range_status);
    return FaultReply(c, opt.range_status, opt.retry_after);
  }
  if (!has_range && opt.first_status != 0 && opt.first_status != 206) {
    record(opt.first_status);
    return FaultReply(c, opt.first_status, "");
  }
  RangeSpec spec;
  if (has_range && !opt.ignore_range &&
      IfRangeMatches(req.Header("If-Range"), opt.etag, opt.last_modified)) {
    spec = ResolveRange(req.Header("Range"), size);
  }
  if (spec.kind == RangeSpec::kUnsatisfiable) {
    record(416);
    return Unsatisfiable(c, size, opt);
  }
  int status = 200;
  if (spec.kind == RangeSpec::kIgnore) {
    spec.first = 0;
    spec.last = size - 1;
    // A 206 to a plain request: some servers send one, and clients must not
    // take it for the whole resource.
    if (!has_range && opt.first_status == 206) status = 206;
  } else {
    status = 206;
    if (opt.range_piece > 0) spec.last = std::min(spec.last, spec.first + opt.range_piece - 1);
  }
  int64_t length = spec.length();
  if (status == 206 && has_range && opt.range_body_short_by > 0 && SpendFault(opt)) {
    length = std::max<int64_t>(0, length - opt.range_body_short_by);
  }
  HeaderList h{{"Content-Type", opt.content_type}};
  if (!opt.no_content_length) {
    h.emplace_back("Content-Length", std::to_string(length));
  }
  if (status == 206) {
    h.emplace_back("Content-Range", "bytes " + std::to_string(spec.first) + "-" +
                                        std::to_string(spec.last) + "/" +
                                        std::to_string(size));
  }
  if (!opt.ignore_range) h.emplace_back("Accept-Ranges", "bytes");
  AddValidators(h, opt);
  record(status);
  if (!c.WriteHead(status, h) || c.head_only()) return;
  SendBodyCounted(c, content, PlanBody(spec.first, length, opt, has_range), opt, counters);
}

void ServeContent(const Request& req, Conn& c,
                  std::shared_ptr<const std::string> content,
                  const ServeOptions& opt, ServeCounters* counters) {
  auto src = StringContent(std::move(content));
  ServeContent(req, c, *src, opt, counters);
}

}  // namespace sandbox
