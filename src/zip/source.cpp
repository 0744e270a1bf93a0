/*
 * ReadFullAt turns a short ReadAt into ErrUnexpectedEOF, and SectionReader builds on it: Take
 * refills one lazily allocated buffer with a full read of the next chunk, and Read and Skip loop
 * over Take until their count is spent.
 */
#include "zip/source.h"

#include <algorithm>
#include <cstring>

namespace quarrix::zip {

Status ReadFullAt(ReaderAt& src, std::span<char> buf, int64_t off) {
  QUARRIX_ASSIGN_OR_RETURN(size_t n, src.ReadAt(buf, off));
  if (n < buf.size()) return Fail(ErrUnexpectedEOF);
  return Ok();
}

SectionReader::SectionReader(ReaderAt& src, int64_t begin, int64_t end)
    : src_(src), pos_(begin), next_(begin), end_(end) {}

Result<std::span<const char>> SectionReader::Take(size_t want) {
  if (len_ == 0) {
    // With nothing buffered and next_ at end_, no byte can come, so failing here keeps Read and
    // Skip from looping forever on empty takes when asked past remaining().
    if (next_ >= end_) return Fail(ErrUnexpectedEOF);  // guards against a loop
    // The last chunk is cut to end_, so the source is never read past the section.
    size_t n = static_cast<size_t>(std::min<int64_t>(kChunk, end_ - next_));
    if (!buf_) buf_ = std::make_unique<char[]>(kChunk);
    QUARRIX_RETURN_IF_ERROR(ReadFullAt(src_, std::span(buf_.get(), n), next_));
    next_ += static_cast<int64_t>(n);
    start_ = 0;
    len_ = n;
  }
  size_t n = std::min(want, len_);
  std::span<const char> got(buf_.get() + start_, n);
  start_ += n;
  len_ -= n;
  pos_ += static_cast<int64_t>(n);
  return got;
}

Status SectionReader::Read(std::span<char> out) {
  while (!out.empty()) {
    QUARRIX_ASSIGN_OR_RETURN(std::span<const char> got, Take(out.size()));
    std::memcpy(out.data(), got.data(), got.size());
    out = out.subspan(got.size());
  }
  return Ok();
}

Status SectionReader::Skip(size_t n) {
  while (n > 0) {
    QUARRIX_ASSIGN_OR_RETURN(std::span<const char> got, Take(n));
    n -= got.size();
  }
  return Ok();
}

}  // namespace quarrix::zip
