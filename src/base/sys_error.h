// The kind of failure that a system call's errno reports.
#ifndef QX_BASE_SYS_ERROR_H_
#define QX_BASE_SYS_ERROR_H_

#include "quarrix/error.h"

namespace quarrix::base {

// ENOENT kNotFound, EEXIST kAlreadyExists, EACCES and EPERM
// kPermissionDenied, ENOSPC, EDQUOT, EMFILE and EFBIG kResourceExhausted,
// ENAMETOOLONG and EINVAL kInvalidArgument, EIO kDataLoss; kUnknown
// otherwise.
ErrorCode CodeOfErrno(int err);

}  // namespace quarrix::base

#endif  // QX_BASE_SYS_ERROR_H_
