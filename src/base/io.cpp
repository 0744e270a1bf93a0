/*
 * Stream helpers over Reader and Writer. Copy pumps a whole stream, ReadFull fills a buffer, and
 * ReadAll gathers a stream into a string with a size cap. Each reads through a 64 KiB stack
 * buffer, treats a read of 0 bytes as the end of the stream, and returns any Read or Write error
 * at once.
 */
#include "quarrix/io.h"

#include <algorithm>
#include <array>
#include <string>

namespace quarrix {

const Error ErrUnexpectedEOF(ErrorCode::kDataLoss, "unexpected EOF");

// The result is the byte count written; on an error, the bytes already written stay written.
Result<int64_t> Copy(Writer& dst, Reader& src) {
  std::array<char, 64 * 1024> buf;
  int64_t total = 0;
  for (;;) {
    QUARRIX_ASSIGN_OR_RETURN(size_t n, src.Read(buf));
    if (n == 0) return total;
    QUARRIX_RETURN_IF_ERROR(dst.Write(std::string_view(buf.data(), n)));
    total += static_cast<int64_t>(n);
  }
}

// A count below buf.size() means the stream ended early; it is not an error here.
Result<size_t> ReadFull(Reader& src, std::span<char> buf) {
  size_t got = 0;
  while (got < buf.size()) {
    QUARRIX_ASSIGN_OR_RETURN(size_t n, src.Read(buf.subspan(got)));
    if (n == 0) break;
    got += n;
  }
  return got;
}

Result<std::string> ReadAll(Reader& src, int64_t limit) {
  // A negative limit is treated as 0.
  const auto most = static_cast<uint64_t>(std::max<int64_t>(limit, 0));
  std::string data;
  std::array<char, 64 * 1024> buf;
  for (;;) {
    // One byte past the limit is enough to tell a stream that is too long.
    const uint64_t room = most - data.size() + 1;
    QUARRIX_ASSIGN_OR_RETURN(
        size_t n, src.Read(std::span(buf.data(), static_cast<size_t>(std::min<uint64_t>(buf.size(), room)))));
    if (n == 0) return data;
    if (n >= room) {
      return Fail(ErrorCode::kResourceExhausted,
                  "data is larger than the limit of " + std::to_string(most) + " bytes");
    }
    data.append(buf.data(), n);
  }
}

}  // namespace quarrix
