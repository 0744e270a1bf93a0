/*
 * String helpers for result paths; none of them touches the file system.
 */
#include "local/paths.h"

#include "base/path.h"

namespace quarrix::local {

std::string JoinPath(std::initializer_list<std::string_view> elems) {
  std::string joined;
  for (std::string_view e : elems) {
    if (e.empty()) continue;
    if (!joined.empty()) joined += '/';
    joined += e;
  }
  // Empty input stays empty instead of going through base::CleanPath.
  return joined.empty() ? "" : base::CleanPath(joined);
}

std::string ParentDir(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string BaseName(const std::string& path) {
  size_t slash = path.rfind('/');
  // A path ending in "/" gives an empty name; a path with no "/" is its own name.
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace quarrix::local
