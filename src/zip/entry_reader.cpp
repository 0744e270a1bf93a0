#include "zip/entry_reader.h"

#include <algorithm>
#include <array>

#include "zip/errors.h"
#include "zip/format.h"
#include "zip/source.h"

namespace quarrix::zip {

EntryReader::EntryReader(std::shared_ptr<const void> keep, ReaderAt& src,
                         int64_t archive_size, const EntryInfo& e,
                         int64_t data_offset, bool zip64_descriptor,
                         InflaterKind inflater)
    : keep_(std::move(keep)),
      src_(&src),
      archive_size_(archive_size),
      entry_(e),
      data_offset_(data_offset),
      zip64_descriptor_(zip64_descriptor),
      next_(data_offset),
      c_left_(e.compressed_size),
      u_left_(e.uncompressed_size) {
  if (e.method == format::kMethodDeflated) inflater_ = NewInflater(inflater);
}

Result<size_t> EntryReader::Stop(Error err) {
  failed_ = err;
  return Fail(std::move(err));
}

Result<size_t> EntryReader::Read(std::span<char> buf) {
  if (closed_) return Fail(ErrClosed);
  if (failed_) return Fail(*failed_);
  if (done_ || buf.empty()) return 0;
  if (u_left_ == 0) {
    if (auto st = Finish(); !st) return Stop(st.error());
    done_ = true;
    return 0;
  }
  // Never more than the recorded size, whatever the data would give.
  buf = buf.first(static_cast<size_t>(std::min<uint64_t>(
      {buf.size(), u_left_, kChunk})));
  auto n = inflater_ ? ReadDeflated(buf) : ReadStored(buf);
  if (!n) return Stop(n.error());
  u_left_ -= *n;
  crc_ = Crc32(crc_, buf.first(*n));
  return n;
}

Result<size_t> EntryReader::ReadStored(std::span<char> buf) {
  int64_t avail = std::min(c_left_, std::max<int64_t>(0, archive_size_ - next_));
  size_t n = static_cast<size_t>(std::min<int64_t>(buf.size(), avail));
  if (n == 0) return Fail(ErrUnexpectedEOF);
  QUARRIX_RETURN_IF_ERROR(ReadFullAt(*src_, buf.first(n), next_));
  next_ += static_cast<int64_t>(n);
  c_left_ -= static_cast<int64_t>(n);
  return n;
}

Status EntryReader::FetchInput() {
  int64_t avail = std::min(c_left_, std::max<int64_t>(0, archive_size_ - next_));
  size_t n = static_cast<size_t>(std::min<int64_t>(Inflater::kInputChunk, avail));
  if (n == 0) return Fail(ErrUnexpectedEOF);
  QUARRIX_RETURN_IF_ERROR(ReadFullAt(*src_, inflater_->InputBuffer().first(n), next_));
  inflater_->SetInput(n);
  next_ += static_cast<int64_t>(n);
  c_left_ -= static_cast<int64_t>(n);
  return Ok();
}

Result<size_t> EntryReader::ReadDeflated(std::span<char> buf) {
  for (;;) {
    // The stream ended before the recorded size was reached.
    if (inflater_->ended()) return Fail(ErrUnexpectedEOF);
    QUARRIX_ASSIGN_OR_RETURN(size_t produced, Step(buf));
    if (produced > 0) return produced;
  }
}

// One call of the decoder, fed first when it has taken all its input and
// gave nothing: it may hold bytes it has taken but not yet decoded.
Result<size_t> EntryReader::Step(std::span<char> out) {
  size_t before = inflater_->input_left();
  Inflater::Step step = inflater_->Inflate(out);
  if (step.error) return Fail(ErrFormat);
  if (step.produced > 0 || inflater_->ended()) return step.produced;
  if (inflater_->input_empty()) {
    if (c_left_ == 0) return Fail(ErrUnexpectedEOF);
    QUARRIX_RETURN_IF_ERROR(FetchInput());
  } else if (inflater_->input_left() == before) {
    return Fail(ErrFormat);  // neither input taken nor output given
  }
  return 0;
}

Status EntryReader::Finish() {
  if (inflater_) {
    // The recorded size has been handed out: the deflate stream must end
    // here, without a byte more.
    std::array<char, 1> probe;
    while (!inflater_->ended()) {
      QUARRIX_ASSIGN_OR_RETURN(size_t produced, Step(probe));
      if (produced > 0) return Fail(ErrFormat);
    }
  } else if (c_left_ > 0) {
    return Fail(ErrFormat);  // stored data longer than its size
  }
  if (entry_.flags & format::kFlagDataDescriptor) {
    QUARRIX_RETURN_IF_ERROR(CheckDescriptor());
  }
  if (crc_ != entry_.crc32) return Fail(ErrChecksum);
  return Ok();
}

// The descriptor may or may not start with its signature; reading the first
// four bytes alone tells which, so that exactly the descriptor is read and
// the source stays positioned at the next local header.
Status EntryReader::CheckDescriptor() {
  int64_t off = data_offset_ + entry_.compressed_size;
  std::array<char, 24> d;
  if (off > archive_size_ - 4) return Fail(ErrUnexpectedEOF);
  QUARRIX_RETURN_IF_ERROR(ReadFullAt(*src_, std::span(d).first(4), off));
  bool signed_ = format::Le32(d.data()) == format::kDescriptorSig;
  size_t rest = (signed_ ? 4 : 0) + (zip64_descriptor_ ? 16 : 8);
  if (off + 4 + static_cast<int64_t>(rest) > archive_size_) {
    return Fail(ErrUnexpectedEOF);
  }
  QUARRIX_RETURN_IF_ERROR(ReadFullAt(*src_, std::span(d).subspan(4, rest), off + 4));
  // The sizes that follow are ignored: the directory's are authoritative.
  uint32_t crc = format::Le32(d.data() + (signed_ ? 4 : 0));
  if (crc != entry_.crc32) return Fail(ErrChecksum);
  return Ok();
}

Status EntryReader::Close() {
  closed_ = true;
  inflater_.reset();
  keep_.reset();
  return Ok();
}

}  // namespace quarrix::zip
