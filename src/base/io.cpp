#include "quarrix/io.h"

#include <array>

namespace quarrix {

const Error ErrUnexpectedEOF(ErrorCode::kDataLoss, "unexpected EOF");

Result<int64_t> Copy(Writer& dst, Reader& src) {
  std::array<char, 64 * 1024> buf;
  int64_t total = 0;
  for (;;) {
    auto n = src.Read(buf);
    if (!n) return std::unexpected(n.error());
    if (*n == 0) return total;
    if (auto w = dst.Write(std::string_view(buf.data(), *n)); !w) {
      return std::unexpected(w.error());
    }
    total += static_cast<int64_t>(*n);
  }
}

Result<size_t> ReadFull(Reader& src, std::span<char> buf) {
  size_t got = 0;
  while (got < buf.size()) {
    auto n = src.Read(buf.subspan(got));
    if (!n) return std::unexpected(n.error());
    if (*n == 0) break;
    got += *n;
  }
  return got;
}

}  // namespace quarrix
