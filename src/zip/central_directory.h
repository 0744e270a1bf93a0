// Reading the central directory: the list of entries with their sizes,
// checksums and local-header offsets.
#ifndef QX_ZIP_CENTRAL_DIRECTORY_H_
#define QX_ZIP_CENTRAL_DIRECTORY_H_

#include <cstdint>
#include <vector>

#include "quarrix/io.h"
#include "zip/end_record.h"
#include "zip/entry_info.h"

namespace quarrix::zip {

// Limits of what a directory may claim. A million entries with 30-byte
// names make a directory of 76 MB and keep about 150 MB; whatever an
// archive says, what is kept stays below some 400 MB.
inline constexpr int64_t kMaxDirectoryBytes = int64_t{256} << 20;
inline constexpr uint64_t kMaxEntries = 2'000'000;

// Reads the directory at `loc` in one forward pass and checks each entry
// against the archive's length `size`; the number of headers found must
// match the count that the end record claims. A directory larger than
// kMaxDirectoryBytes, or one that claims more than kMaxEntries entries, is
// refused before it is read.
// REQUIRES: `loc` came from ReadEndRecords over the same source and size.
Result<std::vector<EntryInfo>> ReadCentralDirectory(ReaderAt& src, int64_t size,
                                                    const DirectoryLocation& loc);

}  // namespace quarrix::zip

#endif  // QX_ZIP_CENTRAL_DIRECTORY_H_
