// Finding the central directory from the archive's tail.
#ifndef QX_ZIP_END_RECORD_H_
#define QX_ZIP_END_RECORD_H_

#include <cstdint>

#include "quarrix/io.h"

namespace quarrix::zip {

struct DirectoryLocation {
  uint64_t count = 0;  // entries claimed
  int64_t offset = 0;
  int64_t size = 0;
  bool zip64 = false;  // the values came from the ZIP64 end record
};

// Reads the end record (the last 1024 bytes first, then the last 66,560, as
// a long comment may push it back) and, when it defers to them, the ZIP64
// locator and end record. The result lies within the archive and its count
// fits the directory's size.
// REQUIRES: size >= 0 is the length of `src`.
Result<DirectoryLocation> ReadEndRecords(ReaderAt& src, int64_t size);

}  // namespace quarrix::zip

#endif  // QX_ZIP_END_RECORD_H_
