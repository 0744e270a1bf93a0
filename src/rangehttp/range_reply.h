// What the range reader reads from a reply's headers: the part a 206 says it
// holds (Content-Range), and whether its entity tag names the version the
// first reply named. Remote text, parsed strictly: anything malformed is
// not a range, and no tag matches a missing one unless a host's If-Range
// check vouches for the version.
#ifndef QX_RANGEHTTP_RANGE_REPLY_H_
#define QX_RANGEHTTP_RANGE_REPLY_H_

#include <cstdint>
#include <optional>
#include <string_view>

namespace quarrix::rangehttp {

// What a 206 says it encloses: "bytes FIRST-LAST/COMPLETE", where COMPLETE
// may be "*" (complete = -1). Always first <= last, and last < complete
// when complete is known.
struct ContentRange {
  int64_t first = 0;
  int64_t last = 0;
  int64_t complete = -1;
};

// The Content-Range of a 206 that encloses one part; nullopt for anything
// else (another unit, "*/N", numbers beyond int64_t, last before first).
std::optional<ContentRange> ParseContentRange(std::string_view v);

// Whether `etag` is a weak entity tag (W/"...").
bool IsWeakTag(std::string_view etag);

// Whether `got` names the version that `first` named: the same text for a
// strong tag; for a weak one the same tag with or without its "W/" (the
// weak comparison of RFC 9110). Nothing matches an empty `got`.
bool SameTag(std::string_view first, std::string_view got);

// Whether a 206 with the entity tag `got` is part of another version than a
// first reply with `first`: a different tag (strong or weak) is. A 206
// without a tag after a first reply with one is when the range request went
// without If-Range (`if_range_sent` false: a weak tag alone guards it), and
// is not when it carried one: a host answers If-Range with a part only for
// the version it names. Without a first tag there is nothing to compare.
bool PartOfAnotherVersion(std::string_view first, std::string_view got, bool if_range_sent);

}  // namespace quarrix::rangehttp

#endif  // QX_RANGEHTTP_RANGE_REPLY_H_
