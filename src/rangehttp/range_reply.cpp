/*
 * Parses and judges the headers of replies to range requests. ParseContentRange and the tag
 * helpers read the reply's Content-Range and ETag strictly. JudgeRangeReply combines them with
 * what the request asked to either accept the range, fixing where the body ends and how long the
 * resource is, or pick a refusal error. IfRangeValidator chooses what the request sends, which
 * PartOfAnotherVersion later relies on.
 */
#include "rangehttp/range_reply.h"

#include <algorithm>
#include <charconv>
#include <string>

#include "quarrix/rangehttp.h"

namespace quarrix::rangehttp {
namespace {

bool ParseNumber(std::string_view s, int64_t& out) {
  // The digit check rejects signs, spaces and empty text, all of which from_chars might otherwise
  // accept or stop at.
  if (s.empty() || !std::all_of(s.begin(), s.end(), [](char ch) { return ch >= '0' && ch <= '9'; })) {
    return false;
  }
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  // Values beyond int64_t fail with result_out_of_range.
  return ec == std::errc() && end == s.data() + s.size();
}

}  // namespace

std::optional<ContentRange> ParseContentRange(std::string_view v) {
  if (!v.starts_with("bytes ")) return std::nullopt;
  v.remove_prefix(6);
  size_t dash = v.find('-');
  size_t slash = v.find('/');
  if (dash == std::string_view::npos || slash == std::string_view::npos || slash < dash) return std::nullopt;
  ContentRange cr;
  if (!ParseNumber(v.substr(0, dash), cr.first) || !ParseNumber(v.substr(dash + 1, slash - dash - 1), cr.last)) {
    return std::nullopt;
  }
  std::string_view complete = v.substr(slash + 1);
  if (complete != "*" && !ParseNumber(complete, cr.complete)) return std::nullopt;
  // These checks enforce the ordering that ContentRange promises; for example, "bytes 5-9/9" fails
  // because 9 >= 9.
  if (cr.last < cr.first || (cr.complete >= 0 && cr.last >= cr.complete)) return std::nullopt;
  return cr;
}

bool IsWeakTag(std::string_view etag) { return etag.starts_with("W/"); }

bool SameTag(std::string_view first, std::string_view got) {
  if (!IsWeakTag(first)) return !got.empty() && got == first;
  // A weak first tag compares with both "W/" prefixes removed.
  if (IsWeakTag(got)) got.remove_prefix(2);
  first.remove_prefix(2);
  return !got.empty() && got == first;
}

bool PartOfAnotherVersion(std::string_view first, std::string_view got, bool if_range_sent) {
  if (first.empty()) return false;
  // A missing tag counts as another version only when no If-Range vouched for it.
  if (got.empty()) return !if_range_sent;
  return !SameTag(first, got);
}

std::string_view IfRangeValidator(std::string_view last_modified, std::string_view etag) {
  if (!last_modified.empty()) return last_modified;
  if (!etag.empty() && !IsWeakTag(etag)) return etag;
  return {};
}

Result<ServedRange> JudgeRangeReply(const http::Response& res, const RangeAsked& asked) {
  ServedRange served{.end = -1, .size = asked.size};
  std::string got = res.header.Get("ETag");
  switch (res.status_code) {
    case 416:
      return Fail(ErrInvalidRange);
    case 200:
      // A whole resource sent in answer to a request past byte 0 means the If-Range no longer
      // matched.
      if (asked.pos > 0) return Fail(ErrContentHasChanged);
      if (!asked.etag.empty() && !SameTag(asked.etag, got)) return Fail(ErrContentHasChanged);
      served.end = res.content_length;
      return served;
    case 206:
      if (PartOfAnotherVersion(asked.etag, got, asked.if_range_sent)) return Fail(ErrContentHasChanged);
      if (auto cr = ParseContentRange(res.header.Get("Content-Range"))) {
        // Another part than the one asked for cannot be placed.
        if (cr->first != asked.pos) return Fail(ErrRangeRequestsNotSupported);
        if (cr->complete >= 0 && asked.size >= 0 && cr->complete != asked.size) return Fail(ErrContentHasChanged);
        // An unknown size is learned from the first Content-Range that states it.
        if (asked.size < 0) served.size = cr->complete;
        served.end = cr->last + 1;
      }
      // A 206 without a parsable Content-Range leaves end at -1.
      return served;
    default:
      return Fail(ErrRangeRequestsNotSupported);
  }
}

}  // namespace quarrix::rangehttp
