// The control endpoint for scripts, below /_sandbox/. It asks for the same
// bearer token as the API: it can make the service serve any file the
// process may read. JSON in and out:
//   GET  /_sandbox/stats                 every job with its download counters
//   GET  /_sandbox/jobs/<id>             one job and its download counters
//   POST /_sandbox/jobs                  {"path","download_content","price"}:
//                                        register an archive file as a done job
//   POST /_sandbox/jobs/<id>/faults      faults of that job (see JobFaults)
//   POST /_sandbox/next-job-faults       faults of the next job created
//   POST /_sandbox/api-faults            {"kind" (required),"status","message","url",...,"count"}
//   POST /_sandbox/reset-stats
#include "sandbox/service_impl.h"
#include "sandbox/service_json.h"

namespace sandbox {
namespace json = boost::json;
namespace {

// The body is always a JSON object, serialized once at the end of HandleControl.
struct ControlReply {
  int status;
  json::object body;
};

ControlReply Bad(int status, std::string_view message) {
  return {status, json::object{{"message", message}}};
}

// The default body is {"ok":true}.
ControlReply Ok(json::object body = {{"ok", true}}) { return {200, std::move(body)}; }

// Any JSON value is accepted here. Each route checks the shape it needs.
quarrix::Result<json::value> ParseBody(const Request& req) {
  boost::system::error_code ec;
  json::value v = json::parse(req.body, ec);
  if (ec) return quarrix::Fail("body is not valid JSON");
  return v;
}

// A null pointer, meaning the key is absent, yields an empty map. Sizes must be JSON integers that
// fit int64, so 4.0 or "4" fail.
quarrix::Result<std::map<std::string, int64_t>> ContentFromJson(const json::value* v) {
  std::map<std::string, int64_t> out;
  if (v == nullptr) return out;
  const json::object* o = v->if_object();
  if (o == nullptr) return quarrix::Fail("download_content must be an object");
  for (const auto& [name, size] : *o) {
    if (!size.is_int64()) return quarrix::Fail("download_content sizes must be integers");
    out[name] = size.get_int64();
  }
  return out;
}

}  // namespace

void Service::Impl::HandleControl(const Request& req, Conn& c) {
  std::string_view route = std::string_view(req.path).substr(10);  // after "/_sandbox/"
  // Only POST bodies are parsed. Other methods get a JSON null that always succeeds, so a GET
  // never fails with 400 here.
  auto parsed = req.method == "POST" ? ParseBody(req) : quarrix::Result<json::value>(nullptr);
  ControlReply reply = [&]() -> ControlReply {
    // The token is checked before the parse result, so invalid JSON without a token gets 401, not
    // 400.
    if (!BearerMatches(req, opt.token)) return Bad(401, "missing or invalid token");
    if (!parsed) return Bad(400, parsed.error().message());
    if (req.method == "GET" && route == "stats") {
      json::array all;
      std::vector<std::string> ids;
      {
        std::lock_guard<std::mutex> lock(mu);
        // The id order is copied under mu, the jobs are looked up and snapshotted without it, and
        // mu is retaken only to read the log size.
        ids = order;
      }
      for (const std::string& id : ids) {
        auto job = Find(id);
        all.push_back(json::object{{"job", JobJson(View(*job, false))},
                                   {"download", StatsJson(job->counters.Snapshot())}});
      }
      std::lock_guard<std::mutex> lock(mu);
      return Ok({{"api_requests", api_log.size()}, {"jobs", std::move(all)}});
    }
    if (req.method == "POST" && route == "reset-stats") {
      std::lock_guard<std::mutex> lock(mu);
      // This clears the same state as Service::ResetStats, but resets the counters while mu is
      // held.
      api_log.clear();
      for (auto& [id, job] : jobs) job->counters.Reset();
      return Ok();
    }
    if (req.method == "POST" && route == "next-job-faults") {
      auto f = JobFaultsFromJson(*parsed);
      if (!f) return Bad(400, f.error().message());
      std::lock_guard<std::mutex> lock(mu);
      next_faults = *f;
      return Ok();
    }
    if (req.method == "POST" && route == "api-faults") {
      auto f = ApiFaultFromJson(*parsed);
      if (!f) return Bad(400, f.error().message());
      std::lock_guard<std::mutex> lock(mu);
      // f->second is the count. A count of 0 queues nothing, and copies go to the back so earlier
      // faults are served first.
      for (int i = 0; i < f->second; ++i) api_faults.push_back(f->first);
      return Ok();
    }
    if (req.method == "POST" && route == "jobs") {
      const json::object* o = parsed->if_object();
      const json::value* path = o ? o->if_contains("path") : nullptr;
      if (path == nullptr || !path->is_string()) return Bad(400, "path must be a string");
      auto content = ContentFromJson(o->if_contains("download_content"));
      if (!content) return Bad(400, content.error().message());
      const json::value* price = o->if_contains("price");
      auto id = RegisterFile(std::string(path->get_string()), std::move(*content),
                             price && price->is_int64() ? price->get_int64() : 0);
      if (!id) return Bad(400, id.error().message());
      auto job = Find(*id);
      return Ok({{"id", *id}, {"job", JobJson(View(*job, false))}});
    }
    if (route.starts_with("jobs/")) {
      std::string_view rest = route.substr(5);
      bool faults = rest.ends_with("/faults");
      // "jobs/abc/faults" gives rest "abc/faults", and cutting the 7 characters of "/faults"
      // leaves id "abc".
      std::string id(faults ? rest.substr(0, rest.size() - 7) : rest);
      auto job = Find(id);
      // An unknown id gets 404 before the method is checked. GET on ".../faults" or POST on
      // "jobs/<id>" falls through to the final 404.
      if (!job) return Bad(404, "no job " + id);
      if (req.method == "GET" && !faults) {
        return Ok({{"job", JobJson(View(*job, false))},
                   {"download", StatsJson(job->counters.Snapshot())}});
      }
      if (req.method == "POST" && faults) {
        auto f = JobFaultsFromJson(*parsed);
        if (!f) return Bad(400, f.error().message());
        // When ApplyFaults refuses a change, the test expects the job's previous faults to stay in
        // force.
        if (auto st = ApplyFaults(*job, *f); !st) return Bad(400, st.error().message());
        return Ok();
      }
    }
    return Bad(404, "no such control route");
  }();
  Reply(c, reply.status, "application/json", json::serialize(reply.body));
}

}  // namespace sandbox
