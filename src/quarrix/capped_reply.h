// Reading an API reply's body with a bound on its size: a longer body is a
// broken or hostile service, and refusing it keeps memory bounded.
#ifndef QX_QUARRIX_CAPPED_REPLY_H_
#define QX_QUARRIX_CAPPED_REPLY_H_

#include <cstddef>
#include <optional>
#include <string>

#include "quarrix/error.h"
#include "quarrix/http.h"
#include "quarrix/json_record.h"

namespace quarrix {

// The most of a reply body that is decoded or examined. A job record that
// lists 66,000 files takes some 2.6 MB, and this leaves room for several
// times as many; decoding takes a few times the text.
inline constexpr size_t kMaxReplyBytes = 16 << 20;

// The whole body, or nullopt when it is longer than kMaxReplyBytes or
// breaks.
std::optional<std::string> ReadBounded(http::Response& res);

// Decodes the first JSON value of the body (within kMaxReplyBytes) into
// `record`; an empty body leaves the record as it was. A longer body fails
// with "reply from HOST is larger than the limit of 16 MiB".
Status DecodeInto(http::Response& res, JsonDecodable& record);

}  // namespace quarrix

#endif  // QX_QUARRIX_CAPPED_REPLY_H_
