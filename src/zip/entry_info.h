// What the central directory says about one entry, checked against the
// archive's length when it was read.
#ifndef QX_ZIP_ENTRY_INFO_H_
#define QX_ZIP_ENTRY_INFO_H_

#include <cstdint>
#include <string>

namespace quarrix::zip {

struct EntryInfo {
  std::string name;  // normalised (see NormalizeName); "" when unreachable
  bool dir = false;  // the stored name ended in "/"
  uint16_t flags = 0;
  uint16_t method = 0;
  uint32_t crc32 = 0;
  // Both at most the archive's length; the uncompressed size is anything.
  int64_t compressed_size = 0;
  uint64_t uncompressed_size = 0;
  // Leaves room for a local header before the archive's end.
  int64_t header_offset = 0;
  // A size was kept in the ZIP64 extra field, so a data descriptor of this
  // entry carries 8-byte sizes.
  bool zip64_sizes = false;
};

}  // namespace quarrix::zip

#endif  // QX_ZIP_ENTRY_INFO_H_
