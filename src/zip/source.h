// Reading the archive through its ReaderAt. Every read of the reader goes
// through here, which is where the remote access pattern is decided: the
// source is never asked for bytes past the archive's end.
#ifndef QX_ZIP_SOURCE_H_
#define QX_ZIP_SOURCE_H_

#include <cstdint>
#include <memory>
#include <span>

#include "quarrix/io.h"

namespace quarrix::zip {

// Reads exactly buf.size() bytes at `off`; a short source is ErrUnexpectedEOF.
Status ReadFullAt(ReaderAt& src, std::span<char> buf, int64_t off);

// Forward-only reading of the bytes [begin, end) of a source, through
// ReadAt calls of at most kChunk bytes, each starting where the one before
// ended. Memory stays at one chunk whatever the section's length.
class SectionReader {
 public:
  static constexpr size_t kChunk = 64 * 1024;

  // REQUIRES: 0 <= begin <= end <= length of `src`; `src` outlives this.
  SectionReader(ReaderAt& src, int64_t begin, int64_t end);

  int64_t remaining() const { return end_ - pos_; }

  // Copies the next out.size() bytes. REQUIRES: out.size() <= remaining().
  Status Read(std::span<char> out);
  // Passes over the next n bytes. REQUIRES: n <= remaining().
  Status Skip(size_t n);

 private:
  // Takes up to `want` buffered bytes, refilling the buffer when it is empty.
  Result<std::span<const char>> Take(size_t want);

  ReaderAt& src_;
  int64_t pos_;   // offset of the next byte handed out
  int64_t next_;  // offset of the next ReadAt
  int64_t end_;
  std::unique_ptr<char[]> buf_;
  size_t start_ = 0, len_ = 0;  // unread bytes in buf_
};

}  // namespace quarrix::zip

#endif  // QX_ZIP_SOURCE_H_
