// The checks the range reader and the resuming reader make on a reply's
// headers, over any text: Content-Range, the comparison of entity tags and
// Retry-After. Input: one byte of flags, then up to four fields split at
// line ends: Content-Range, the first reply's ETag, the part's ETag,
// Retry-After. Flag bit 0: the range request carried If-Range; bits 1-2:
// the time Retry-After is read at (a day in 2026, the epoch, the largest
// and the least time the system clock holds).
//
// Beyond the sanitizers' findings it traps where a result breaks what the
// reader relies on: a range whose numbers are out of order, one that does
// not read back the same once written out, a tag that does not match
// itself, and a wait outside 0 to 999999999 s.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "rangehttp/range_reply.h"
#include "retry/resuming_reader.h"

namespace {

using quarrix::rangehttp::ContentRange;

void Expect(bool ok) {
  if (!ok) __builtin_trap();
}

std::string_view NextField(std::string_view& data) {
  size_t end = data.find('\n');
  std::string_view field = data.substr(0, end);
  data.remove_prefix(end == std::string_view::npos ? data.size() : end + 1);
  return field;
}

void CheckContentRange(std::string_view value) {
  auto cr = quarrix::rangehttp::ParseContentRange(value);
  if (!cr) return;
  Expect(value.starts_with("bytes "));
  Expect(cr->first >= 0 && cr->first <= cr->last && cr->complete >= -1);
  Expect(cr->complete < 0 || cr->last < cr->complete);
  std::string written = "bytes " + std::to_string(cr->first) + "-" + std::to_string(cr->last) + "/" +
                        (cr->complete < 0 ? std::string("*") : std::to_string(cr->complete));
  auto again = quarrix::rangehttp::ParseContentRange(written);
  Expect(again && again->first == cr->first && again->last == cr->last && again->complete == cr->complete);
}

void CheckTags(std::string_view first, std::string_view got, bool if_range_sent) {
  using quarrix::rangehttp::IsWeakTag;
  using quarrix::rangehttp::PartOfAnotherVersion;
  using quarrix::rangehttp::SameTag;
  bool same = SameTag(first, got);
  bool other = PartOfAnotherVersion(first, got, if_range_sent);
  // A tag is its own version, unless it is a bare "W/".
  if (!first.empty() && first != "W/") {
    Expect(SameTag(first, first) && !PartOfAnotherVersion(first, first, if_range_sent));
  }
  if (first.empty()) Expect(!other);
  if (!first.empty() && !got.empty()) Expect(other == !same);
  if (!first.empty() && got.empty()) Expect(other == !if_range_sent);
  // Strong tags compare by their text; weak comparison is symmetric.
  if (!IsWeakTag(first)) Expect(same == (!got.empty() && got == first));
  if (IsWeakTag(first) && IsWeakTag(got)) Expect(same == SameTag(got, first));
  Expect(!SameTag(first, ""));
}

void CheckRetryAfter(std::string_view value, int when) {
  using Sys = std::chrono::system_clock;
  const Sys::time_point nows[] = {Sys::from_time_t(1797415200), Sys::time_point(), Sys::time_point::max(),
                                  Sys::time_point::min()};
  auto wait = quarrix::retry::ParseRetryAfter(value, nows[when]);
  if (wait) Expect(wait->count() >= 0 && wait->count() <= 999999999);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  if (size == 0) return 0;
  int flags = bytes[0];
  std::string_view data(reinterpret_cast<const char*>(bytes) + 1, size - 1);
  std::string_view content_range = NextField(data);
  std::string_view first = NextField(data);
  std::string_view got = NextField(data);
  std::string_view retry_after = NextField(data);
  CheckContentRange(content_range);
  CheckTags(first, got, flags & 1);
  CheckRetryAfter(retry_after, (flags >> 1) & 3);
  return 0;
}
