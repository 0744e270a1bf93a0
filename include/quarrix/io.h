/// @file
/// Byte streams. A Read never returns 0 for a non-empty buffer unless the
/// stream has ended; a failure is returned as an error and never together
/// with data (data read before a failure is delivered by an earlier call).
/// Streams belong to one thread at a time; none is safe for concurrent use.
#include "quarrix/export.h"  // first: the language check
#if !defined(QUARRIX_IO_H_) && defined(QUARRIX_CXX20)
#define QUARRIX_IO_H_

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "quarrix/error.h"
#include "quarrix/export.h"

namespace quarrix {

/// "unexpected EOF": data ended before the length that was promised.
QUARRIX_EXPORT extern const Error ErrUnexpectedEOF;

/// A sequential byte source.
class QUARRIX_EXPORT Reader {
 public:
  virtual ~Reader() = default;
  /// Reads up to buf.size() bytes. 0 for a non-empty buffer means end of data.
  [[nodiscard]] virtual Result<size_t> Read(std::span<char> buf) = 0;
};

/// A byte source that holds a resource until it is closed.
class QUARRIX_EXPORT ReadCloser : public Reader {
 public:
  /// Releases the stream. Closing twice has no effect and succeeds.
  [[nodiscard]] virtual Status Close() = 0;
};

/// A random-access source. ReadAt fills as much of `buf` as the source holds
/// from `off` on: a count below buf.size() means the end of data was reached.
class QUARRIX_EXPORT ReaderAt {
 public:
  virtual ~ReaderAt() = default;
  /// Reads from `off` into `buf`; the count read, or why nothing could be.
  [[nodiscard]] virtual Result<size_t> ReadAt(std::span<char> buf, int64_t off) = 0;
};

/// A byte sink.
class QUARRIX_EXPORT Writer {
 public:
  virtual ~Writer() = default;
  /// Writes all of `data` or fails.
  [[nodiscard]] virtual Status Write(std::string_view data) = 0;
};

/// Copies `src` to `dst` until the end of `src`; returns the count copied.
[[nodiscard]] QUARRIX_EXPORT Result<int64_t> Copy(Writer& dst, Reader& src);

/// Reads until `buf` is full or the stream ends; the count may be short only
/// at the end of data.
[[nodiscard]] QUARRIX_EXPORT Result<size_t> ReadFull(Reader& src, std::span<char> buf);

/// Reads `src` to its end: all of it, or, once it brings more than `limit`
/// bytes, the error "data is larger than the limit of N bytes"
/// (kResourceExhausted).
[[nodiscard]] QUARRIX_EXPORT Result<std::string> ReadAll(Reader& src, int64_t limit);

}  // namespace quarrix

#endif  // QUARRIX_IO_H_
