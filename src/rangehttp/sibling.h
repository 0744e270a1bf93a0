// A second reader of the resource a range reader reads, for a caller that
// reads two parts of it at once: its range requests are those the first
// reader sends (the same request, guarded by the same If-Range, judged
// against the same first reply's ETag and length), without a plain GET of
// its own.
#ifndef QX_RANGEHTTP_SIBLING_H_
#define QX_RANGEHTTP_SIBLING_H_

#include <memory>

#include "quarrix/rangehttp.h"

namespace quarrix::rangehttp {

// A reader over what `first` reads, whose range requests go out through `c`
// (the first reader's client) and carry `ctx`, so that the two readings can
// be ended apart. Nothing is sent here; its first read opens a range
// request at its position. `first` may go on reading meanwhile from another
// thread: only its first reply, which no read changes, is copied.
std::unique_ptr<HttpReadSeeker> NewSiblingReader(const HttpReadSeeker& first, std::shared_ptr<http::Client> c,
                                                 const Context& ctx);

}  // namespace quarrix::rangehttp

#endif  // QX_RANGEHTTP_SIBLING_H_
