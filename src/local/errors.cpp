/*
 * Builds the errors for a target that is taken and for a failed system call on a path.
 */
#include "local/errors.h"

#include <cstring>

#include "base/sys_error.h"

namespace quarrix {

// Public (quarrix/download.h) and defined here, where it is raised.
const Error ErrAlreadyExists(ErrorCode::kAlreadyExists, "file already exists");

}  // namespace quarrix

namespace quarrix::local {

Error AlreadyExists(const std::string& path) {
  return Error::Wrap("file " + path + " already exists", ErrAlreadyExists);
}

Error SysError(std::string_view op, const std::string& path, int err) {
  std::string reason = std::strerror(err);
  // Lowers an ASCII capital by adding 32, so "No such file or directory" becomes "no such file or
  // directory".
  if (!reason.empty() && reason[0] >= 'A' && reason[0] <= 'Z') reason[0] = static_cast<char>(reason[0] + 32);
  return Error(base::CodeOfErrno(err), std::string(op) + " " + path + ": " + reason);
}

}  // namespace quarrix::local
