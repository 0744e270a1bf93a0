/*
 * Defines the public already-exists error and the path helpers that build result paths and the
 * message that wraps that error.
 */
#include "local/local_file.h"

#include "base/path.h"

namespace quarrix {

// Public (quarrix/download.h) and defined here, where it is raised.
const Error ErrAlreadyExists(ErrorCode::kAlreadyExists, "file already exists");

}  // namespace quarrix

namespace quarrix::local {

std::string ParentDir(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  // A file at the root like "/f.stl" yields "/" rather than an empty string; "a/b/c" yields "a/b".
  return slash == 0 ? "/" : path.substr(0, slash);
}

Error AlreadyExists(const std::string& path) {
  return Error::Wrap("file " + path + " already exists", ErrAlreadyExists);
}

std::string JoinPath(std::initializer_list<std::string_view> elems) {
  std::string joined;
  for (std::string_view e : elems) {
    if (e.empty()) continue;
    if (!joined.empty()) joined += '/';
    joined += e;
  }
  // When every element is empty the result is "" and base::CleanPath is not called.
  return joined.empty() ? "" : base::CleanPath(joined);
}

}  // namespace quarrix::local
