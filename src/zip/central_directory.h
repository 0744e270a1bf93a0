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

// Reads the directory at `loc` in one forward pass and checks each entry
// against the archive's length `size`; the number of headers found must
// match the count that the end record claims.
// REQUIRES: `loc` came from ReadEndRecords over the same source and size.
Result<std::vector<EntryInfo>> ReadCentralDirectory(ReaderAt& src, int64_t size,
                                                    const DirectoryLocation& loc);

}  // namespace quarrix::zip

#endif  // QX_ZIP_CENTRAL_DIRECTORY_H_
