// The export API below /api/: bearer token, JSON in and out, errors as
// {"message": ...}, and the queued API faults.
#include <algorithm>
#include <cstdint>

#include "base/strings.h"
#include "sandbox/service_impl.h"
#include "sandbox/service_json.h"

namespace sandbox {
namespace json = boost::json;
namespace {

// HandleApi drops the oldest entry once api_log grows past this, so ApiLog() returns at most 1000
// records.
constexpr size_t kMaxLog = 1000;

// What one API request came to: a status and a body.
struct ApiReply {
  int status;
  std::string body;
  // JSON unless a not_json or body fault supplies HTML.
  std::string content_type = "application/json";
};

ApiReply Error(int status, std::string_view message) {
  return {status, MessageJson(message)};
}

// The fault edits the finished job JSON. A bad_download_url fault replaces download_url. A patch
// fault overwrites top-level keys from its JSON object, and an unparsable or non-object patch is
// ignored. The drop keys are erased last, so a key that is both patched and dropped ends up
// absent.
ApiReply JobReply(int status, const JobView& job, const std::optional<ApiFault>& fault) {
  json::object o = JobJson(job);
  if (fault && fault->kind == ApiFault::Kind::kBadDownloadUrl) o["download_url"] = fault->url;
  if (fault && fault->kind == ApiFault::Kind::kPatch) {
    boost::system::error_code ec;
    json::value patch = json::parse(fault->patch, ec);
    if (!ec && patch.is_object()) {
      for (const auto& [key, value] : patch.get_object()) o[key] = value;
    }
    for (const std::string& key : fault->drop) o.erase(key);
  }
  return {status, json::serialize(o)};
}

// A JSON text of `size` bytes, or one without end: a string that grows
// until the client hangs up.
void LargeReply(Conn& c, int64_t size) {
  HeaderList head{{"Content-Type", "application/json"}};
  // A negative size sends no Content-Length and the body runs until a write fails. HEAD requests
  // get the headers only.
  if (size >= 0) head.emplace_back("Content-Length", std::to_string(size));
  if (!c.WriteHead(200, head) || c.head_only()) return;
  std::string chunk(64 * 1024, 'x');
  std::string start = "{\"id\":\"";
  int64_t left = size < 0 ? INT64_MAX : size;
  // The body starts with the 7-byte prefix, cut short if size is smaller. For example, size 70000
  // writes the 7 prefix bytes, then 65536 x's, then 4457 x's.
  if (!c.Write(std::string_view(start).substr(0, std::min<int64_t>(left, start.size())))) return;
  left -= std::min<int64_t>(left, start.size());
  while (left > 0) {
    auto n = static_cast<size_t>(std::min<int64_t>(left, chunk.size()));
    if (!c.Write(std::string_view(chunk).substr(0, n))) return;
    left -= n;
  }
}

std::optional<ApiReply> CheckToken(const Request& req, const std::string& token) {
  // A present but empty or wrong header counts as invalid, not missing.
  if (!req.HasHeader("Authorization")) return Error(401, "missing API token");
  if (!BearerMatches(req, token)) return Error(401, "invalid API token");
  return std::nullopt;
}

bool IsJson(const Request& req) {
  std::string type = quarrix::base::AsciiLower(req.Header("Content-Type"));
  // Case-insensitive, and parameters are accepted only when they follow a ';' directly, as in
  // "application/json; charset=utf-8".
  return type == "application/json" || type.starts_with("application/json;");
}

}  // namespace

// "Bearer" in any letter case, one blank, the token.
bool BearerMatches(const Request& req, const std::string& token) {
  std::string value = req.Header("Authorization");
  // "Bearer " is 7 characters. Only that word ignores case. Any extra blank makes the token
  // comparison fail, and the token itself is compared exactly.
  return value.size() >= 7 && quarrix::base::EqualFold(value.substr(0, 7), "Bearer ") && value.substr(7) == token;
}

void Service::Impl::HandleApi(const Request& req, Conn& c) {
  // Each API request consumes one queued fault, whatever its route and even when its token is
  // rejected.
  std::optional<ApiFault> fault;
  {
    std::lock_guard<std::mutex> lock(mu);
    if (!api_faults.empty()) {
      fault = api_faults.front();
      api_faults.pop_front();
    }
  }
  auto reply = [&]() -> ApiReply {
    // The status, not_json, body and large faults are answered before the token check, so they
    // reach clients without a valid token.
    if (fault && fault->kind == ApiFault::Kind::kStatus) {
      return {fault->status, fault->message.empty() ? "{}" : MessageJson(fault->message)};
    }
    if (fault && fault->kind == ApiFault::Kind::kNotJson) {
      return {fault->status, "<html><body><h1>Bad Gateway</h1></body></html>\n", "text/html"};
    }
    if (fault && fault->kind == ApiFault::Kind::kBody) {
      bool html = fault->body.starts_with("<");
      return {fault->status, fault->body, html ? "text/html" : "application/json"};
    }
    // This is a placeholder so the log records 200. The real body is streamed by LargeReply after
    // logging.
    if (fault && fault->kind == ApiFault::Kind::kLarge) return {200, ""};
    if (auto denied = CheckToken(req, opt.token)) return *denied;
    // Handle only routes paths that start with "/api/", so this substr cannot go out of range.
    std::string_view route = std::string_view(req.path).substr(5);  // after "/api/"
    if (route == "export/simple") {
      if (req.method != "POST") return Error(405, "method not allowed");
      if (!IsJson(req)) return Error(415, "Content-Type must be application/json");
      auto parsed = ParseExportRequest(req.body);
      if (!parsed) return Error(400, parsed.error().message());
      auto job = CreateJob(*parsed);
      if (!job) return Error(500, "could not create the job: " + job.error().message());
      // just_created makes the view report "pending".
      return JobReply(201, View(**job, /*just_created=*/true), fault);
    }
    // The size check rejects a bare "export/". A GET on "export/simple" already got 405 above.
    if (route.starts_with("export/") && route.size() > 7) {
      if (req.method != "GET") return Error(405, "method not allowed");
      auto job = Find(std::string(route.substr(7)));
      if (!job) return Error(404, "export job not found");
      return JobReply(200, View(*job, false), fault);
    }
    return Error(404, "not found");
  }();
  {
    std::lock_guard<std::mutex> lock(mu);
    // The whole request is copied into the log, and the reply is only sent after logging.
    api_log.push_back({req, reply.status});
    if (api_log.size() > kMaxLog) api_log.pop_front();
  }
  if (fault && fault->kind == ApiFault::Kind::kLarge) return LargeReply(c, fault->size);
  Reply(c, reply.status, reply.content_type, reply.body);
}

}  // namespace sandbox
