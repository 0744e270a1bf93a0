// Interpretation of the Range and If-Range request headers against one
// resource.
#ifndef QX_SANDBOX_BYTE_RANGE_H_
#define QX_SANDBOX_BYTE_RANGE_H_

#include <cstdint>
#include <string_view>

namespace sandbox {

struct RangeSpec {
  enum Kind {
    kIgnore,         // no usable single range: serve the whole resource
    kSatisfiable,    // serve [first, last]
    kUnsatisfiable,  // 416
  };
  Kind kind = kIgnore;
  int64_t first = 0;
  int64_t last = -1;  // inclusive
  int64_t length() const { return last - first + 1; }
};

// What a Range header value asks of a resource of `size` bytes. Several
// ranges, other units and malformed values are ignored (whole resource), as
// a server may; a start at or past the end is unsatisfiable.
RangeSpec ResolveRange(std::string_view header, int64_t size);

// Whether an If-Range value lets the range apply: a strong entity tag equal
// to `etag`, or a date equal to `last_modified` byte for byte. Weak tags
// never match. An empty value (no If-Range) always does.
bool IfRangeMatches(std::string_view if_range, std::string_view etag,
                    std::string_view last_modified);

}  // namespace sandbox

#endif  // QX_SANDBOX_BYTE_RANGE_H_
