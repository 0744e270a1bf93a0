// The errors of result files: a target that is taken, and a system call
// that failed on a path.
#ifndef QX_LOCAL_ERRORS_H_
#define QX_LOCAL_ERRORS_H_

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
// local/errors.cpp).
using quarrix::ErrAlreadyExists;

// "file PATH already exists", wrapping ErrAlreadyExists.
Error AlreadyExists(const std::string& path);

// "op path: reason", the reason in lower case as the system names it.
Error SysError(std::string_view op, const std::string& path, int err);

}  // namespace quarrix::local

#endif  // QX_LOCAL_ERRORS_H_
