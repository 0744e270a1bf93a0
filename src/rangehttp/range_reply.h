// What the range reader reads from a reply's headers: the part a 206 says it
// holds (Content-Range), whether its entity tag names the version the first
// reply named, and so whether the reply serves the range asked for or which
// error refuses it. Remote text, parsed strictly: anything malformed is not
// a range, and no tag matches a missing one unless a host's If-Range check
// vouches for the version.
#ifndef QX_RANGEHTTP_RANGE_REPLY_H_
#define QX_RANGEHTTP_RANGE_REPLY_H_

#include <cstdint>
#include <optional>
#include <string_view>

#include "quarrix/error.h"
#include "quarrix/http.h"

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

// The validator a range request sends in If-Range, from the first reply's
// Last-Modified and ETag: the date where there is one, else a strong tag;
// empty for none (a host that follows the rules answers a weak tag with the
// whole resource).
std::string_view IfRangeValidator(std::string_view last_modified, std::string_view etag);

// Where the reader stood when it sent a range request.
struct RangeAsked {
  int64_t pos = 0;          // the position asked for
  int64_t size = -1;        // the resource's length; -1 while unknown
  std::string_view etag;    // the first reply's entity tag; may be empty
  bool if_range_sent = false;
};

// What a reply that serves the range gives: its body ends at `end` (one
// past its last byte; -1 where the reply did not say), and the resource is
// `size` long (-1 while still unknown).
struct ServedRange {
  int64_t end = -1;
  int64_t size = -1;
};

// Judges the reply `res` to a range request sent as `asked`: the range it
// serves, or the bare error that refuses it: ErrInvalidRange for a 416;
// ErrContentHasChanged for another version (a 200 after the start, another
// tag, another length); ErrRangeRequestsNotSupported for another part than
// the one asked for or any other status.
Result<ServedRange> JudgeRangeReply(const http::Response& res, const RangeAsked& asked);

}  // namespace quarrix::rangehttp

#endif  // QX_RANGEHTTP_RANGE_REPLY_H_
