// Entry names: how archive names are normalised before lookup, and which
// names a caller may look up. Together they keep every name that a lookup
// can succeed with a plain relative path, so that callers may join it below
// a directory of their own.
#ifndef QX_ZIP_NAMES_H_
#define QX_ZIP_NAMES_H_

#include <string>
#include <string_view>

namespace quarrix::zip {

// The name under which an archive entry is found: backslashes turned into
// "/", cleaned, a leading "/" and leading "../" elements dropped. Returns ""
// for names that cannot be looked up at all ("", ".", ".."), which the
// archive then skips.
std::string NormalizeName(std::string_view raw);

// Whether `name` may be looked up: valid UTF-8 without NUL, and either "."
// (the root) or a relative path with "/" separators whose elements are
// neither empty nor "." nor "..".
bool ValidLookupName(std::string_view name);

}  // namespace quarrix::zip

#endif  // QX_ZIP_NAMES_H_
