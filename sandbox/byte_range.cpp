/*
 * Parses a single-range Range header into a RangeSpec clamped to the resource size, and compares
 * an If-Range value with the resource's entity tag or date. Trim and ParseDigits are the shared
 * helpers: spaces and tabs around each part are tolerated, and a part that does not parse makes
 * the whole header ignored.
 */
#include "sandbox/byte_range.h"

#include <charconv>
#include <limits>

#include "base/strings.h"

namespace sandbox {
namespace {

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Digits only; a number too big for 64 bits saturates, since it is past the
// end of any resource all the same.
bool ParseDigits(std::string_view s, int64_t& out) {
  // The digit loop runs before from_chars, so a sign or any other character rejects the part
  // instead of being partly parsed.
  if (s.empty()) return false;
  for (char ch : s) {
    if (ch < '0' || ch > '9') return false;
  }
  auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  if (ec == std::errc::result_out_of_range) {
    out = std::numeric_limits<int64_t>::max();
  }
  return true;
}

}  // namespace

RangeSpec ResolveRange(std::string_view header, int64_t size) {
  RangeSpec spec;
  header = Trim(header);
  size_t eq = header.find('=');
  if (eq == std::string_view::npos || !quarrix::base::EqualFold(Trim(header.substr(0, eq)), "bytes")) {
    return spec;
  }
  std::string_view set = Trim(header.substr(eq + 1));
  if (set.find(',') != std::string_view::npos) return spec;
  size_t dash = set.find('-');
  if (dash == std::string_view::npos) return spec;
  std::string_view a = Trim(set.substr(0, dash));
  std::string_view b = Trim(set.substr(dash + 1));
  int64_t first = 0, last = 0;
  // With size 100, "-10" yields 90–99 and "-1000" clamps to 0–99; a zero count or an empty
  // resource is unsatisfiable.
  if (a.empty()) {  // suffix: the last b bytes
    if (!ParseDigits(b, last)) return spec;
    if (last == 0 || size == 0) {
      spec.kind = RangeSpec::kUnsatisfiable;
      return spec;
    }
    spec.kind = RangeSpec::kSatisfiable;
    spec.first = last >= size ? 0 : size - last;
    spec.last = size - 1;
    return spec;
  }
  if (!ParseDigits(a, first)) return spec;
  if (b.empty()) {
    // An open end means through the last byte and, like an explicit end, is clamped below, so
    // "10-1000" on 100 bytes gives 10–99.
    last = std::numeric_limits<int64_t>::max();
  } else if (!ParseDigits(b, last) || last < first) {
    return spec;
  }
  if (first >= size) {
    spec.kind = RangeSpec::kUnsatisfiable;
    return spec;
  }
  spec.kind = RangeSpec::kSatisfiable;
  spec.first = first;
  spec.last = last >= size ? size - 1 : last;
  return spec;
}

bool IfRangeMatches(std::string_view if_range, std::string_view etag,
                    std::string_view last_modified) {
  if (if_range.empty()) return true;
  if (if_range.starts_with("W/")) return false;
  // A leading quote marks an entity tag; anything else is compared as a date, so a date in
  // different letter case fails.
  if (if_range.front() == '"') {
    return !etag.empty() && !etag.starts_with("W/") && if_range == etag;
  }
  return !last_modified.empty() && if_range == last_modified;
}

}  // namespace sandbox
