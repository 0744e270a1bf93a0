// The paths of result files: joining their parts, and splitting one into
// its folder and its name.
#ifndef QX_LOCAL_PATHS_H_
#define QX_LOCAL_PATHS_H_

#include <initializer_list>
#include <string>
#include <string_view>

namespace quarrix::local {

// The elements joined with "/" (empty ones skipped) and cleaned as
// base::CleanPath does.
std::string JoinPath(std::initializer_list<std::string_view> elems);

// Everything before the last "/" of `path`: "." when there is none, "/"
// for a file at the root.
std::string ParentDir(const std::string& path);

// Everything after the last "/" of `path`: its name within its folder.
std::string BaseName(const std::string& path);

}  // namespace quarrix::local

#endif  // QX_LOCAL_PATHS_H_
