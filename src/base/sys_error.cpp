/*
 * Sorts errno values from failed system calls into error kinds; any value not listed gives
 * kUnknown.
 */
#include "base/sys_error.h"

#include <cerrno>

namespace quarrix::base {

ErrorCode CodeOfErrno(int err) {
  switch (err) {
    case ENOENT:
    // A path component that is a file rather than a directory counts as not found, like a missing
    // one.
    case ENOTDIR: return ErrorCode::kNotFound;
    case EEXIST: return ErrorCode::kAlreadyExists;
    case EACCES:
    case EPERM:
    case EROFS: return ErrorCode::kPermissionDenied;
    case ENOSPC:
    case EDQUOT:
    case EMFILE:
    case ENFILE:
    case EFBIG:
    case ENOMEM: return ErrorCode::kResourceExhausted;
    case ENAMETOOLONG:
    case EINVAL:
    case EISDIR: return ErrorCode::kInvalidArgument;
    case EIO: return ErrorCode::kDataLoss;
    default: return ErrorCode::kUnknown;
  }
}

}  // namespace quarrix::base
