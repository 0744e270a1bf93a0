// Paths of result files and the error for a target that is taken. How the
// files are written and published: file_system.h and file_batch.h.
#ifndef QX_LOCAL_LOCAL_FILE_H_
#define QX_LOCAL_LOCAL_FILE_H_

#include <initializer_list>
#include <string>
#include <string_view>

#include "quarrix/error.h"
#include "quarrix/export.h"

namespace quarrix {
QUARRIX_EXPORT extern const Error ErrAlreadyExists;  // quarrix/download.h
}  // namespace quarrix

namespace quarrix::local {

// The cause of every "file %s already exists": a target that is taken. It
// is the library's public quarrix::ErrAlreadyExists itself (defined in
// local_file.cpp).
using quarrix::ErrAlreadyExists;

// The elements joined with "/" (empty ones skipped) and cleaned as
// base::CleanPath does.
std::string JoinPath(std::initializer_list<std::string_view> elems);

// Everything before the last "/" of `path`: "." when there is none, "/"
// for a file at the root.
std::string ParentDir(const std::string& path);

// "file PATH already exists", wrapping ErrAlreadyExists.
Error AlreadyExists(const std::string& path);

}  // namespace quarrix::local

#endif  // QX_LOCAL_LOCAL_FILE_H_
