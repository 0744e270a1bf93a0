// URLs that the service hands out (a job's download and preview links),
// read the way the service's own runtime reads them: leniently.
#ifndef QX_HTTP_LENIENT_URL_H_
#define QX_HTTP_LENIENT_URL_H_

#include <string_view>

#include "quarrix/url.h"

namespace quarrix {

// Parses `text` like Url::Parse, except that bytes a strict parser refuses
// in the path, the query or the fragment (non-ASCII, blanks, |, {, }, ^, `,
// <, >, [, ], \, a second #) are accepted and percent-encoded in the URL's
// text form. Control characters, a malformed % escape and an invalid
// scheme, host or port still fail, with the position in `text`.
Result<Url> ParseLenientUrl(std::string_view text);

}  // namespace quarrix

#endif  // QX_HTTP_LENIENT_URL_H_
