// The stream of one file entry's uncompressed content.
#ifndef QX_ZIP_ENTRY_READER_H_
#define QX_ZIP_ENTRY_READER_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "quarrix/io.h"
#include "zip/entry_info.h"
#include "zip/inflater.h"

namespace quarrix::zip {

// Reads the entry's data strictly forward in chunks of kChunk bytes, never
// past its compressed size nor the archive's end, and yields at most its
// recorded uncompressed size. At the end it checks the sizes, then reads the
// data descriptor (when the entry has one) without reading past it, so that
// the source's position ends at the next local header, and checks the CRC-32.
// Errors are sticky: once failed, every Read returns the same error.
class EntryReader : public ReadCloser {
 public:
  static constexpr size_t kChunk = 32 * 1024;

  // `keep` is held until Close so that the archive (and its source) outlive
  // the stream. `data_offset` is where the compressed data starts;
  // `zip64_descriptor` whether a descriptor holds 8-byte sizes; `inflater`
  // which decoder deflated data goes through.
  // REQUIRES: e.method is stored or deflated.
  EntryReader(std::shared_ptr<const void> keep, ReaderAt& src,
              int64_t archive_size, const EntryInfo& e, int64_t data_offset,
              bool zip64_descriptor, InflaterKind inflater = InflaterKind::kIsal);

  Result<size_t> Read(std::span<char> buf) override;
  Status Close() override;

 private:
  Result<size_t> ReadStored(std::span<char> buf);
  Result<size_t> ReadDeflated(std::span<char> buf);
  // Reads the next chunk of compressed data into the inflater's input.
  Status FetchInput();
  // Runs the inflater once into `out`; 0 when it needed more input.
  Result<size_t> Step(std::span<char> out);
  // Runs at the end of the content: deflate end, descriptor, CRC-32.
  Status Finish();
  Status CheckDescriptor();
  // Ends the stream with `err`: every later read gives it again.
  Result<size_t> Stop(Error err);

  std::shared_ptr<const void> keep_;
  ReaderAt* src_;
  int64_t archive_size_;
  EntryInfo entry_;
  int64_t data_offset_;
  bool zip64_descriptor_;

  int64_t next_;       // offset of the next compressed byte to read
  int64_t c_left_;     // compressed bytes not yet read
  uint64_t u_left_;    // uncompressed bytes not yet handed out
  uint32_t crc_ = 0;   // of the bytes handed out
  std::unique_ptr<Inflater> inflater_;  // deflated entries only
  bool done_ = false;
  bool closed_ = false;
  std::optional<Error> failed_;
};

}  // namespace quarrix::zip

#endif  // QX_ZIP_ENTRY_READER_H_
