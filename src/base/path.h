// Slash-separated paths, cleaned lexically. Archive entry names and the
// local files they become are both judged by this one rule.
#ifndef QX_BASE_PATH_H_
#define QX_BASE_PATH_H_

#include <string>
#include <string_view>

namespace quarrix::base {

// Cleans `p` lexically, without looking at any file: repeated slashes
// collapsed, "." elements dropped, ".." elements resolved against the element before them
// (and dropped at the root of a rooted path), trailing slash removed; ""
// becomes ".".
std::string CleanPath(std::string_view p);

}  // namespace quarrix::base

#endif  // QX_BASE_PATH_H_
