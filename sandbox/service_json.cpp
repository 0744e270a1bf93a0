/*
 * Converts between the service's state and JSON: job views and statistics become reply objects,
 * and control-route JSON becomes JobFaults or an ApiFault with its count. Fault parsing is driven
 * by a table: Setters() maps each accepted key to a setter made by one of the small factories,
 * which checks the JSON type and writes one member through a pointer to member, either of
 * JobFaults or of its nested serving options. JobFaultsFromJson starts from default faults and
 * applies the keys one by one, stopping at the first unknown key or badly typed value.
 */
#include "sandbox/service_json.h"

#include <functional>
#include <map>

#include "base/strings.h"

namespace sandbox {
namespace json = boost::json;
namespace {

using Setter = std::function<bool(const json::value&, JobFaults&)>;

// Each setter returns false for the wrong JSON type so the caller can report a bad value; a flag
// must be true or false, so a number such as 1 is refused.
Setter Flag(bool JobFaults::*field) {
  return [field](const json::value& v, JobFaults& f) {
    if (!v.is_bool()) return false;
    f.*field = v.get_bool();
    return true;
  };
}

Setter ServeFlag(bool ServeOptions::*field) {
  return [field](const json::value& v, JobFaults& f) {
    if (!v.is_bool()) return false;
    f.serve.*field = v.get_bool();
    return true;
  };
}

// Only JSON integers that fit int64 pass; a value such as 1.0 parses as a double and is refused.
// The value is converted to the member's type T with static_cast.
template <class T>
Setter ServeInt(T ServeOptions::*field) {
  return [field](const json::value& v, JobFaults& f) {
    if (!v.is_int64()) return false;
    f.serve.*field = static_cast<T>(v.get_int64());
    return true;
  };
}

Setter Text(std::string JobFaults::*field) {
  return [field](const json::value& v, JobFaults& f) {
    if (!v.is_string()) return false;
    f.*field = v.get_string();
    return true;
  };
}

Setter ServeText(std::string ServeOptions::*field) {
  return [field](const json::value& v, JobFaults& f) {
    if (!v.is_string()) return false;
    f.serve.*field = v.get_string();
    return true;
  };
}

// The count is handed to FaultTimes as given.
Setter FaultTimesSetter() {
  return [](const json::value& v, JobFaults& f) {
    if (!v.is_int64()) return false;
    f.serve.fault_times = FaultTimes(v.get_int64());
    return true;
  };
}

// Built once on first use and never freed. The transparent std::less<> lets keys be found by
// string_view.
const std::map<std::string, Setter, std::less<>>& Setters() {
  static const auto* setters = new std::map<std::string, Setter, std::less<>>{
      {"ignore_range", ServeFlag(&ServeOptions::ignore_range)},
      {"range_status", ServeInt(&ServeOptions::range_status)},
      {"first_status", ServeInt(&ServeOptions::first_status)},
      {"no_content_length", ServeFlag(&ServeOptions::no_content_length)},
      {"drop_after", ServeInt(&ServeOptions::drop_after)},
      {"short_by", ServeInt(&ServeOptions::short_by)},
      {"stall_after", ServeInt(&ServeOptions::stall_after)},
      {"rate_bytes_per_sec", ServeInt(&ServeOptions::rate_bytes_per_sec)},
      {"drop_at", ServeInt(&ServeOptions::drop_at)},
      {"retry_after", ServeText(&ServeOptions::retry_after)},
      {"range_piece", ServeInt(&ServeOptions::range_piece)},
      {"range_body_short_by", ServeInt(&ServeOptions::range_body_short_by)},
      {"fault_times", FaultTimesSetter()},
      {"weak_etag", Flag(&JobFaults::weak_etag)},
      {"no_etag", Flag(&JobFaults::no_etag)},
      {"no_last_modified", Flag(&JobFaults::no_last_modified)},
      {"change_after_first", Flag(&JobFaults::change_after_first)},
      {"change_when_spent", Flag(&JobFaults::change_when_spent)},
      {"keep_last_modified", Flag(&JobFaults::keep_last_modified)},
      {"corrupt_crc", Flag(&JobFaults::corrupt_crc)},
      {"hostile_entry", Text(&JobFaults::hostile_entry)},
      {"redirect_host", Text(&JobFaults::redirect_host)},
      {"fail", Flag(&JobFaults::fail)},
      {"claimed_directory",
       [](const json::value& v, JobFaults& f) {
         // Accepts 0 to 0xFFFFFFFE, so the later conversion to uint32_t keeps the value; 0 leaves
         // the archive as built, because ApplyFaults acts only on values above zero.
         if (!v.is_int64() || v.get_int64() < 0 || v.get_int64() > 0xFFFFFFFE) return false;
         f.claimed_directory = v.get_int64();
         return true;
       }},
  };
  return *setters;
}

}  // namespace

// download_content is always present, as an empty object when the view carries no content, and an
// empty download URL becomes JSON null.
json::object JobJson(const JobView& job) {
  json::object content;
  for (const auto& [name, size] : job.content) content[name] = size;
  json::object o;
  o["id"] = job.id;
  o["status"] = job.status;
  if (job.download_url.empty()) {
    o["download_url"] = nullptr;
  } else {
    o["download_url"] = job.download_url;
  }
  o["preview_url"] = job.preview_url;
  o["download_content"] = std::move(content);
  o["price"] = job.price;
  return o;
}

std::string MessageJson(std::string_view message) {
  json::object o;
  o["message"] = message;
  return json::serialize(o);
}

// Keys that are not given keep their defaults, so a posted object stands for the whole fault set,
// not for a change to it.
quarrix::Result<JobFaults> JobFaultsFromJson(const json::value& v) {
  const json::object* o = v.if_object();
  if (o == nullptr) return quarrix::Fail("faults must be a JSON object");
  JobFaults f;
  for (const auto& [key, value] : *o) {
    auto it = Setters().find(std::string_view(key));
    if (it == Setters().end()) return quarrix::Fail("unknown fault " + quarrix::base::Quote(key));
    if (!it->second(value, f)) return quarrix::Fail("bad value for fault " + quarrix::base::Quote(key));
  }
  return f;
}

// Keys may come in any order. A kind that is not a string, or not one of the six names, fails like
// any other bad key or value.
quarrix::Result<std::pair<ApiFault, int>> ApiFaultFromJson(const json::value& v) {
  const json::object* o = v.if_object();
  if (o == nullptr) return quarrix::Fail("an API fault must be a JSON object");
  // Checked before the loop so that an object without a kind gets the list of kinds instead of a
  // message about some other key.
  if (!o->contains("kind")) {
    return quarrix::Fail("an API fault needs a kind: status, not_json, bad_download_url, patch, body or large");
  }
  ApiFault f;
  int count = 1;
  for (const auto& [key, value] : *o) {
    bool ok = true;
    if (key == "kind" && value.is_string()) {
      std::string_view k = value.get_string();
      if (k == "status") {
        f.kind = ApiFault::Kind::kStatus;
      } else if (k == "not_json") {
        f.kind = ApiFault::Kind::kNotJson;
      } else if (k == "bad_download_url") {
        f.kind = ApiFault::Kind::kBadDownloadUrl;
      } else if (k == "patch") {
        f.kind = ApiFault::Kind::kPatch;
      } else if (k == "body") {
        f.kind = ApiFault::Kind::kBody;
      } else if (k == "large") {
        f.kind = ApiFault::Kind::kLarge;
      } else {
        ok = false;
      }
    } else if (key == "status" && value.is_int64()) {
      f.status = static_cast<int>(value.get_int64());
    } else if (key == "count" && value.is_int64()) {
      count = static_cast<int>(value.get_int64());
    } else if (key == "message" && value.is_string()) {
      f.message = value.get_string();
    } else if (key == "url" && value.is_string()) {
      f.url = value.get_string();
    } else if (key == "patch" && value.is_object()) {
      // The patch object is stored as serialized text.
      f.patch = json::serialize(value);
    } else if (key == "drop" && value.is_array()) {
      // Every entry must be a string; the first that is not ends parsing with its own message.
      for (const auto& name : value.get_array()) {
        if (!name.is_string()) return quarrix::Fail("drop must list member names");
        f.drop.emplace_back(name.get_string());
      }
    } else if (key == "body" && value.is_string()) {
      f.body = value.get_string();
    } else if (key == "size" && value.is_int64()) {
      f.size = value.get_int64();
    } else {
      ok = false;
    }
    if (!ok) return quarrix::Fail("bad API fault key or value " + quarrix::base::Quote(key));
  }
  return std::pair{f, count};
}

// Per-host tallies go under hosts, each with its request and authorized counts, beside the totals.
json::object StatsJson(const ServeStats& stats) {
  json::object hosts;
  for (const auto& [host, t] : TallyByHost(stats)) {
    hosts[host] = json::object{{"requests", t.requests}, {"authorized", t.authorized}};
  }
  json::object o;
  o["plain_requests"] = stats.plain_requests;
  o["range_requests"] = stats.range_requests;
  o["body_bytes"] = stats.body_bytes;
  o["delivered_bytes"] = stats.delivered_bytes;
  o["authorized_requests"] = stats.authorized_requests;
  o["connections"] = stats.connections;
  o["resumed_connections"] = stats.resumed_connections;
  o["hosts"] = std::move(hosts);
  return o;
}

}  // namespace sandbox
