// Flushing the data of many files at once, and nothing but theirs: the
// writeback of every file is started first, then their flushes are issued
// together (through io_uring, or from several threads where the kernel
// does not offer it), so that the file system commits them in a
// few journal transactions, and no other program's unwritten data is waited
// for (as a flush of the whole file system would).
#ifndef QX_LOCAL_FLUSH_H_
#define QX_LOCAL_FLUSH_H_

#include <cstddef>
#include <optional>
#include <vector>

namespace quarrix::local {

// The first file, in the order given, whose flush failed, and why.
struct FlushFailure {
  size_t index;
  int err;
};

// Forces the data of the open files `fds` to disk (fdatasync of each).
std::optional<FlushFailure> FlushData(const std::vector<int>& fds);

}  // namespace quarrix::local

#endif  // QX_LOCAL_FLUSH_H_
