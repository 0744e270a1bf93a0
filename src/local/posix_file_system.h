// The real file system, through POSIX calls. New files are written without
// a name where the file system allows, else under a short hidden name (see
// posix_file.h).
#ifndef QX_LOCAL_POSIX_FILE_SYSTEM_H_
#define QX_LOCAL_POSIX_FILE_SYSTEM_H_

#include <cstdint>
#include <memory>
#include <string>

#include "local/file_system.h"

namespace quarrix::local {

struct PosixFileSystemOptions {
  // False: never tries O_TMPFILE, every file gets a hidden name (for tests
  // of that way).
  bool unnamed = true;
  // Start of the hidden names: prefix + 8 hex digits + ".tmp". The leftover
  // sweep removes exactly the names of this form. A leading "." keeps them
  // out of listings; a "/" makes every hidden file fail to open ("open
  // TARGET: invalid argument"): the names stay beside their targets.
  std::string hidden_prefix = ".quarrix-";
};

std::unique_ptr<FileSystem> NewPosixFileSystem(PosixFileSystemOptions opts = {});

// The process's soft limit of open descriptors (RLIMIT_NOFILE);
// INT64_MAX where there is none.
int64_t ProcessOpenFileLimit();

}  // namespace quarrix::local

#endif  // QX_LOCAL_POSIX_FILE_SYSTEM_H_
