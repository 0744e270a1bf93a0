// Record layouts of the ZIP format that the reader and the writer share:
// signatures, fixed record lengths and little-endian field access.
#ifndef QX_ZIP_FORMAT_H_
#define QX_ZIP_FORMAT_H_

#include <cstdint>
#include <string>

namespace quarrix::zip::format {

inline constexpr uint32_t kLocalHeaderSig = 0x04034b50;
inline constexpr uint32_t kCentralHeaderSig = 0x02014b50;
inline constexpr uint32_t kEndSig = 0x06054b50;
inline constexpr uint32_t kZip64EndSig = 0x06064b50;
inline constexpr uint32_t kZip64LocatorSig = 0x07064b50;
inline constexpr uint32_t kDescriptorSig = 0x08074b50;

inline constexpr int kLocalHeaderLen = 30;
inline constexpr int kCentralHeaderLen = 46;
inline constexpr int kEndLen = 22;
inline constexpr int kZip64EndLen = 56;
inline constexpr int kZip64LocatorLen = 20;

inline constexpr uint16_t kZip64ExtraId = 0x0001;
inline constexpr uint16_t kFlagDataDescriptor = 0x0008;
inline constexpr uint16_t kFlagUtf8 = 0x0800;
inline constexpr uint16_t kMethodStored = 0;
inline constexpr uint16_t kMethodDeflated = 8;

// Values that say "the real value is in the ZIP64 records".
inline constexpr uint16_t kMax16 = 0xFFFF;
inline constexpr uint32_t kMax32 = 0xFFFFFFFF;

// REQUIRES: p points at 2, 4 or 8 readable bytes.
inline uint16_t Le16(const char* p) {
  auto b = reinterpret_cast<const unsigned char*>(p);
  return static_cast<uint16_t>(b[0] | (b[1] << 8));
}
inline uint32_t Le32(const char* p) {
  return Le16(p) | (static_cast<uint32_t>(Le16(p + 2)) << 16);
}
inline uint64_t Le64(const char* p) {
  return Le32(p) | (static_cast<uint64_t>(Le32(p + 4)) << 32);
}

inline void PutLe(std::string& out, uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}
inline void PutLe16(std::string& out, uint64_t v) { PutLe(out, v, 2); }
inline void PutLe32(std::string& out, uint64_t v) { PutLe(out, v, 4); }
inline void PutLe64(std::string& out, uint64_t v) { PutLe(out, v, 8); }

}  // namespace quarrix::zip::format

#endif  // QX_ZIP_FORMAT_H_
