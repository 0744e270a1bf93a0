// A small ZIP writer for tests and the local sandbox service: it builds whole
// archives in memory, deterministically (fixed timestamps), in the standard
// layout that other tools accept. It is not part of the client library.
#ifndef QX_ZIP_WRITER_H_
#define QX_ZIP_WRITER_H_

#include <cstdint>
#include <string>
#include <vector>

namespace quarrix::zip {

struct FileSpec {
  // A name ending in "/" makes a directory entry (always stored, no data
  // expected). Written as given: tests rely on hostile names reaching the
  // archive unchanged.
  std::string name;
  std::string data;
  // 0 stored, 8 deflate. Any other value is written into the method fields
  // with `data` stored as it is, which lets tests build unsupported entries.
  int method = 8;
  // Sizes and CRC-32 go into a descriptor after the data (flag bit 3), as a
  // streaming writer does; the local header then carries zeros.
  bool data_descriptor = false;
  // Whether that descriptor starts with its optional signature.
  bool descriptor_signature = true;
  // The deflate level of a method 8 entry; 0 writes the data in stored
  // blocks of a deflate stream: an entry as large as its data, made at once.
  int level = 6;
};

struct WriteOptions {
  // Writes ZIP64 extra fields for every entry and the ZIP64 end records even
  // for small archives; they are also written whenever a value needs them.
  bool force_zip64 = false;
  // Archive comment; at most 65,535 bytes are kept.
  std::string comment;
};

// Where the writer put each record, so that tests can corrupt chosen fields
// of the returned bytes. Offsets count from the archive's first byte.
struct EntryLayout {
  int64_t local_header = 0;
  int64_t data = 0;  // first byte of the (compressed) data
  int64_t data_size = 0;
  int64_t descriptor = -1;  // -1 without a data descriptor
  int64_t central_header = 0;
};

struct ArchiveLayout {
  std::vector<EntryLayout> entries;
  int64_t central_directory = 0;
  int64_t central_directory_size = 0;
  int64_t zip64_end = -1;  // -1 when no ZIP64 end records were written
  int64_t zip64_locator = -1;
  int64_t end_record = 0;
};

// REQUIRES: every name and the data of every entry are below 4 GiB.
std::string WriteArchive(const std::vector<FileSpec>& files,
                         const WriteOptions& opts = {});

// As above, and reports the layout when `layout` is not null.
std::string WriteArchive(const std::vector<FileSpec>& files,
                         const WriteOptions& opts, ArchiveLayout* layout);

}  // namespace quarrix::zip

#endif  // QX_ZIP_WRITER_H_
