// Reading entries of a ZIP archive over a random-access source, built for
// remote archives: each region (the tail, the central directory, an entry)
// is read forward in one pass, so that a ranged HTTP source serves it from
// one stream, and entries read in the order of their local headers follow
// each other on the same stream.
//
//   auto archive = Archive::Open(source, length);
//   auto stream = (*archive)->OpenEntry("dir/file.stl");
//
// Stored (method 0) and deflated (method 8) entries are read; a stream
// checks the entry's size and CRC-32 when it reaches the end. Any byte
// sequence is safe to open: damage gives an error, never a crash, and no
// allocation follows a size field of the archive.
#ifndef QX_ZIP_ARCHIVE_H_
#define QX_ZIP_ARCHIVE_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "quarrix/io.h"
#include "zip/entry_info.h"
#include "zip/errors.h"
#include "zip/inflater.h"
#include "zip/name_index.h"

namespace quarrix::zip {

class Archive : public std::enable_shared_from_this<Archive> {
 public:
  // Reads the end record, the ZIP64 records when the end record defers to
  // them, and the central directory.
  // REQUIRES: src != nullptr; `size` is the source's length (negative gives
  // ErrNegativeSize).
  static Result<std::shared_ptr<Archive>> Open(std::shared_ptr<ReaderAt> src,
                                               int64_t size);

  Archive(const Archive&) = delete;
  Archive& operator=(const Archive&) = delete;

  // Offset of the local header that OpenEntry(name) would read, so that
  // callers can open entries in archive order; nullopt for directories and
  // for names that OpenEntry refuses.
  std::optional<int64_t> LocalHeaderOffset(std::string_view name) const;

  // The uncompressed size the directory records for the file `name` (what
  // its stream will yield), for progress displays; nullopt where
  // LocalHeaderOffset has none.
  std::optional<uint64_t> UncompressedSize(std::string_view name) const;

  // Whether the file `name` is deflated rather than stored, for callers that
  // weigh the work of reading entries; false where LocalHeaderOffset has
  // none.
  bool Deflated(std::string_view name) const;

  // For each local header offset in `headers` (ascending), where the bytes
  // of that entry end at the latest: at the next local header of the
  // archive, or at the central directory. A reader that knows where it will
  // stop lets less arrive beyond (HttpReadSeeker::WillReadUpTo).
  std::vector<int64_t> SpanEnds(std::span<const int64_t> headers) const;

  // Looks `name` up and opens it. A file's local header is read now, its
  // data as the stream is read. A directory opens, and reading it fails
  // with "read NAME: is a directory". Lookup failures read "open NAME: "
  // and then the message of ErrInvalid, ErrNotExist or ErrDuplicate, which
  // they wrap. The stream keeps the archive alive until it is closed.
  Result<std::unique_ptr<ReadCloser>> OpenEntry(std::string_view name);

  // As OpenEntry(name), reading the entry from `src` instead of the
  // archive's own source: another reader of the same bytes, so that two
  // threads read two entries at once, each from its own. The stream keeps
  // `src` alive too. Lookups change nothing, so that this and the other
  // const operations may run on several threads at once.
  Result<std::unique_ptr<ReadCloser>> OpenEntry(std::string_view name, std::shared_ptr<ReaderAt> src);

  // The normalised names of the file entries, each once, in directory order.
  std::vector<std::string> Names() const;

  // The decoder of deflated entries opened from now on (ISA-L by default).
  void UseInflater(InflaterKind kind) { inflater_ = kind; }

 private:
  Archive(std::shared_ptr<ReaderAt> src, int64_t size, int64_t directory,
          std::vector<EntryInfo> entries);

  // The entry that `name` opens: an index, or -1 for a directory.
  Result<int64_t> Lookup(std::string_view name) const;
  Result<std::unique_ptr<ReadCloser>> OpenFile(const EntryInfo& e, ReaderAt& src, std::shared_ptr<const void> keep);

  std::shared_ptr<ReaderAt> src_;
  int64_t size_;
  int64_t directory_;  // where the central directory starts
  std::vector<EntryInfo> entries_;
  NameIndex index_;  // refers to entries_
  InflaterKind inflater_ = InflaterKind::kIsal;
};

}  // namespace quarrix::zip

#endif  // QX_ZIP_ARCHIVE_H_
