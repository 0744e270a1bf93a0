/*
 * Turns a JSON request body into an ExportRequest in fixed stages: the area, the included layers,
 * the format, then the model options, returning the message of the first stage that fails. The
 * area comes from a bbox, or from a centre or address plus a size, and its square kilometres are
 * checked last against the empty and maximum limits. Optional keys are read by typed Read helpers,
 * where an absent or null key keeps the ExportRequest default.
 */
#include "sandbox/export_request.h"

#include <boost/json.hpp>
#include <cmath>

#include "base/strings.h"

namespace sandbox {
namespace json = boost::json;
namespace {

using quarrix::Fail;
using quarrix::Result;
using quarrix::Status;

// Any JSON number becomes a double, so integers beyond 2^53 lose precision; other types give
// nullopt.
std::optional<double> Number(const json::value& v) {
  if (v.is_int64()) return static_cast<double>(v.get_int64());
  if (v.is_uint64()) return static_cast<double>(v.get_uint64());
  if (v.is_double()) return v.get_double();
  return std::nullopt;
}

Result<std::vector<double>> Numbers(const json::object& o, std::string_view key,
                                    size_t min, size_t max, std::string_view what) {
  auto fail = [&] { return Fail(std::string(key) + " must be an array of " + std::string(what)); };
  // at() throws for a missing key, so every caller checks that the key is present first.
  const json::array* arr = o.at(key).if_array();
  // A non-array, or an array of the wrong length, fails with the same message as a bad element.
  if (arr == nullptr || arr->size() < min || arr->size() > max) return fail();
  std::vector<double> out;
  for (const json::value& v : *arr) {
    auto d = Number(v);
    if (!d || !std::isfinite(*d)) return fail();
    out.push_back(*d);
  }
  return out;
}

Status CheckPoint(double lon, double lat) {
  if (lon < -180 || lon > 180) return Fail("longitude must be between -180 and 180");
  if (lat < -90 || lat > 90) return Fail("latitude must be between -90 and 90");
  return quarrix::Ok();
}

Result<Area> ReadBox(const json::object& o) {
  QUARRIX_ASSIGN_OR_RETURN(const std::vector<double> v, Numbers(o, "bbox", 4, 4, "4 numbers"));
  QUARRIX_RETURN_IF_ERROR(CheckPoint(v[0], v[1]));
  QUARRIX_RETURN_IF_ERROR(CheckPoint(v[2], v[3]));
  // Equal minimum and maximum pass here; the resulting zero-width area is rejected later as empty.
  if (v[0] > v[2]) return Fail("lonMin must be less than lonMax");
  if (v[1] > v[3]) return Fail("latMin must be less than latMax");
  return AreaFromBox(v[0], v[1], v[2], v[3]);
}

Result<std::pair<double, double>> ReadSize(const json::object& o) {
  if (!o.contains("size")) return Fail("missing size");
  QUARRIX_ASSIGN_OR_RETURN(const std::vector<double> s, Numbers(o, "size", 1, 2, "1 or 2 numbers"));
  // A single number gives a square: [500] means 500 by 500 metres.
  double w = s[0], h = s.size() == 2 ? s[1] : w;
  if (w <= 0 || h <= 0) return Fail("size must be positive");
  return std::pair{w, h};
}

// The area from bbox, else center and size, else address and size.
Status ReadArea(const json::object& o, ExportRequest& r) {
  // A null bbox counts as absent and falls through to centre, then address; a bbox wins when
  // several are given.
  if (o.contains("bbox") && !o.at("bbox").is_null()) {
    QUARRIX_ASSIGN_OR_RETURN(r.area, ReadBox(o));
    return quarrix::Ok();
  }
  std::optional<LonLat> at;
  if (o.contains("center") && !o.at("center").is_null()) {
    QUARRIX_ASSIGN_OR_RETURN(const std::vector<double> c, Numbers(o, "center", 2, 2, "2 numbers"));
    QUARRIX_RETURN_IF_ERROR(CheckPoint(c[0], c[1]));
    at = LonLat{c[0], c[1]};
  } else if (const json::value* a = o.if_contains("address"); a && a->is_string() &&
                                                              !a->get_string().empty()) {
    r.address = a->get_string();
    // The address "fail" still geocodes like any other text, so it yields a real area and only
    // marks the job to fail.
    r.fail = r.address == "fail";
    at = GeocodeAddress(r.address);
    if (!at) return Fail("address not found: " + quarrix::base::Quote(r.address));
  } else {
    return Fail("missing bbox, center or address");
  }
  QUARRIX_ASSIGN_OR_RETURN(auto size, ReadSize(o));
  r.area = AreaAround(at->lon, at->lat, size.first, size.second);
  return quarrix::Ok();
}

Status ReadInclude(const json::object& o, ExportRequest& r) {
  const json::value* v = o.if_contains("include");
  if (v == nullptr || v->is_null()) return quarrix::Ok();
  const json::array* arr = v->if_array();
  if (arr == nullptr) return Fail("include must be an array of strings");
  if (arr->empty()) return quarrix::Ok();
  // A non-empty list replaces the defaults, so ["buildings"] turns terrain off; an empty or null
  // list keeps terrain only.
  r.terrain = false;
  for (const json::value& item : *arr) {
    if (!item.is_string()) return Fail("include must be an array of strings");
    std::string_view s = item.get_string();
    if (s == "terrain") {
      r.terrain = true;
    } else if (s == "buildings") {
      r.buildings = true;
    } else {
      return Fail("unknown include value " + quarrix::base::Quote(s));
    }
  }
  return quarrix::Ok();
}

// Typed readers for the optional keys: absent and null mean "not given".
template <class T>
Status Read(const json::object& o, std::string_view key, T& out);

template <>
Status Read(const json::object& o, std::string_view key, std::optional<double>& out) {
  const json::value* v = o.if_contains(key);
  if (v == nullptr || v->is_null()) return quarrix::Ok();
  auto d = Number(*v);
  if (!d || !std::isfinite(*d)) return Fail(std::string(key) + " must be a number");
  out = *d;
  return quarrix::Ok();
}

template <>
Status Read(const json::object& o, std::string_view key, bool& out) {
  const json::value* v = o.if_contains(key);
  if (v == nullptr || v->is_null()) return quarrix::Ok();
  if (!v->is_bool()) return Fail(std::string(key) + " must be true or false");
  out = v->get_bool();
  return quarrix::Ok();
}

template <>
Status Read(const json::object& o, std::string_view key, std::string& out) {
  const json::value* v = o.if_contains(key);
  if (v == nullptr || v->is_null()) return quarrix::Ok();
  if (!v->is_string()) return Fail(std::string(key) + " must be a string");
  out = v->get_string();
  return quarrix::Ok();
}

template <>
Status Read(const json::object& o, std::string_view key, std::optional<int64_t>& out) {
  const json::value* v = o.if_contains(key);
  if (v == nullptr || v->is_null()) return quarrix::Ok();
  // Only integers that fit int64 pass, so 4326 is accepted while 4326.0 is rejected.
  if (!v->is_int64()) return Fail(std::string(key) + " must be an integer");
  out = v->get_int64();
  return quarrix::Ok();
}

Status ReadFormat(const json::object& o, ExportRequest& r) {
  std::string f;
  QUARRIX_RETURN_IF_ERROR(Read(o, "format", f));
  if (f.empty()) return quarrix::Ok();
  // Only lowercase letters and digits, at most 8 characters, pass, so "STL" or "st-l" is rejected;
  // an absent or empty format keeps "stl".
  bool word = f.size() <= 8;
  for (char ch : f) word = word && ((ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9'));
  if (!word) return Fail("unknown format " + quarrix::base::Quote(f));
  r.format = f;
  return quarrix::Ok();
}

Status ReadModelOptions(const json::object& o, ExportRequest& r) {
  // These fields are plain doubles with defaults, so they are read as optionals here and copied
  // only when given.
  std::optional<double> base, compression;
  QUARRIX_RETURN_IF_ERROR(Read(o, "separate_files", r.separate_files));
  QUARRIX_RETURN_IF_ERROR(Read(o, "terrain_texture", r.terrain_texture));
  QUARRIX_RETURN_IF_ERROR(Read(o, "translate_to_origin", r.translate_to_origin));
  QUARRIX_RETURN_IF_ERROR(Read(o, "srs_epsg", r.srs_epsg));
  QUARRIX_RETURN_IF_ERROR(Read(o, "target_size_x", r.target_size_x));
  QUARRIX_RETURN_IF_ERROR(Read(o, "target_size_y", r.target_size_y));
  QUARRIX_RETURN_IF_ERROR(Read(o, "base_height", base));
  QUARRIX_RETURN_IF_ERROR(Read(o, "terrain_compression", compression));
  QUARRIX_RETURN_IF_ERROR(Read(o, "scale_z", r.scale_z));
  // Zero counts as not positive, so a target size of 0 fails.
  if (r.target_size_x && *r.target_size_x <= 0) return Fail("target_size_x must be positive");
  if (r.target_size_y && *r.target_size_y <= 0) return Fail("target_size_y must be positive");
  // The bounds are inclusive: 0.1 and 1 pass, 0.05 fails.
  if (compression && (*compression < 0.1 || *compression > 1)) {
    return Fail("terrain_compression must be between 0.1 and 1");
  }
  if (base) r.base_height = *base;
  if (compression) r.terrain_compression = *compression;
  return quarrix::Ok();
}

}  // namespace

Result<ExportRequest> ParseExportRequest(std::string_view body) {
  boost::system::error_code ec;
  json::value v = json::parse(body, ec);
  if (ec) return Fail("request body is not valid JSON");
  const json::object* o = v.if_object();
  if (o == nullptr) return Fail("request body must be a JSON object");
  ExportRequest r;
  QUARRIX_RETURN_IF_ERROR(ReadArea(*o, r));
  QUARRIX_RETURN_IF_ERROR(ReadInclude(*o, r));
  QUARRIX_RETURN_IF_ERROR(ReadFormat(*o, r));
  QUARRIX_RETURN_IF_ERROR(ReadModelOptions(*o, r));
  // A bbox with equal longitudes or latitudes has zero width or height, so it fails here.
  if (r.area.km2() <= 0) return Fail("area is empty");
  // A centre with size [5000] gives exactly 25 km² and passes; [5001] gives about 25.01 km² and
  // fails.
  if (r.area.km2() > kMaxKm2) return Fail("area too large: at most 25 km2");
  return r;
}

}  // namespace sandbox
