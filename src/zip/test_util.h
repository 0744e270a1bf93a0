// Helpers of the zip tests.
#ifndef QX_ZIP_TEST_UTIL_H_
#define QX_ZIP_TEST_UTIL_H_

#include <cstdint>
#include <memory>
#include <string>

#include "quarrix/io.h"
#include "zip/archive.h"
#include "zip/memory_source.h"

namespace quarrix::zip::testing {

// Deterministic bytes; `noise` of 1 makes them incompressible, 0 text-like.
inline std::string Bytes(size_t n, int noise = 0) {
  std::string s(n, '\0');
  uint32_t x = 12345;
  for (size_t i = 0; i < n; ++i) {
    x = x * 1103515245u + 12345u;
    s[i] = noise ? static_cast<char>(x >> 24) : "quarrix stl\n"[(x >> 24) % 12];
  }
  return s;
}

// Reads `r` to its end through a buffer of `chunk` bytes.
inline Result<std::string> ReadAll(Reader& r, size_t chunk = 4096) {
  std::string out, buf(chunk, '\0');
  for (;;) {
    QUARRIX_ASSIGN_OR_RETURN(size_t n, r.Read(buf));
    if (n == 0) return out;
    out.append(buf, 0, n);
  }
}

inline void Put32(std::string& bytes, int64_t off, uint32_t v) {
  for (int i = 0; i < 4; ++i) bytes[off + i] = static_cast<char>(v >> (8 * i));
}
inline void Put16(std::string& bytes, int64_t off, uint16_t v) {
  for (int i = 0; i < 2; ++i) bytes[off + i] = static_cast<char>(v >> (8 * i));
}

struct Opened {
  std::shared_ptr<MemorySource> src;
  Result<std::shared_ptr<Archive>> archive;
};
inline Opened OpenBytes(std::string bytes) {
  auto src = std::make_shared<MemorySource>(std::move(bytes));
  auto archive = Archive::Open(src, src->size());
  return {src, std::move(archive)};
}

// Opens `name` and reads it to its end.
inline Result<std::string> ReadEntry(Archive& a, std::string_view name,
                                     size_t chunk = 4096) {
  QUARRIX_ASSIGN_OR_RETURN(std::unique_ptr<ReadCloser> r, a.OpenEntry(name));
  return ReadAll(*r, chunk);
}

}  // namespace quarrix::zip::testing

#endif  // QX_ZIP_TEST_UTIL_H_
