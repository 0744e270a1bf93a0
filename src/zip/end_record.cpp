#include "zip/end_record.h"

#include <algorithm>
#include <array>
#include <string>

#include "zip/errors.h"
#include "zip/format.h"
#include "zip/source.h"

namespace quarrix::zip {
namespace {

using namespace format;

// The end record is 22 bytes plus a comment of at most 65,535 bytes: the
// second window always holds it when the archive has one.
constexpr int64_t kFirstWindow = 1024;
constexpr int64_t kSecondWindow = 65 * 1024;

// Offset of the last end-record signature in `buf` whose comment fits in
// what follows, or -1.
int64_t FindEndRecord(const std::string& buf) {
  for (int64_t i = static_cast<int64_t>(buf.size()) - kEndLen; i >= 0; --i) {
    const char* p = buf.data() + i;
    if (Le32(p) != kEndSig) continue;
    if (i + kEndLen + Le16(p + 20) <= static_cast<int64_t>(buf.size())) return i;
  }
  return -1;
}

// Replaces the 32-bit values with those of the ZIP64 end record, when the
// locator before the end record at `end_off` points at one. Without a
// locator the 32-bit values stand: 65,535 entries are legal without ZIP64.
Status ReadZip64(ReaderAt& src, int64_t end_off, DirectoryLocation& loc,
                 int64_t& limit) {
  if (end_off < kZip64LocatorLen) return Ok();
  std::array<char, kZip64LocatorLen> l;
  int64_t loc_off = end_off - kZip64LocatorLen;
  QUARRIX_RETURN_IF_ERROR(ReadFullAt(src, l, loc_off));
  if (Le32(l.data()) != kZip64LocatorSig || Le32(l.data() + 4) != 0 ||
      Le32(l.data() + 16) != 1) {
    return Ok();
  }
  uint64_t rec_off = Le64(l.data() + 8);
  if (loc_off < kZip64EndLen || rec_off > uint64_t(loc_off - kZip64EndLen)) {
    return Fail(ErrFormat);
  }
  std::array<char, kZip64EndLen> r;
  QUARRIX_RETURN_IF_ERROR(ReadFullAt(src, r, static_cast<int64_t>(rec_off)));
  if (Le32(r.data()) != kZip64EndSig) return Fail(ErrFormat);
  loc.count = Le64(r.data() + 32);
  uint64_t cd_size = Le64(r.data() + 40), cd_off = Le64(r.data() + 48);
  if (cd_size > rec_off || cd_off > rec_off) return Fail(ErrFormat);
  loc.size = static_cast<int64_t>(cd_size);
  loc.offset = static_cast<int64_t>(cd_off);
  loc.zip64 = true;
  limit = static_cast<int64_t>(rec_off);
  return Ok();
}

Result<DirectoryLocation> ParseEndRecord(ReaderAt& src, int64_t end_off,
                                         const char* rec) {
  DirectoryLocation loc;
  loc.count = Le16(rec + 10);
  loc.size = Le32(rec + 12);
  loc.offset = Le32(rec + 16);
  int64_t limit = end_off;  // the directory ends before this
  if (loc.count == kMax16 || loc.size == kMax32 || loc.offset == kMax32) {
    QUARRIX_RETURN_IF_ERROR(ReadZip64(src, end_off, loc, limit));
  }
  if (loc.offset > limit || loc.size > limit - loc.offset) return Fail(ErrFormat);
  if (loc.count > static_cast<uint64_t>(loc.size) / kCentralHeaderLen) {
    return Fail(ErrFormat);
  }
  return loc;
}

}  // namespace

Result<DirectoryLocation> ReadEndRecords(ReaderAt& src, int64_t size) {
  if (size < kEndLen) return Fail(ErrFormat);
  for (int64_t window : {kFirstWindow, kSecondWindow}) {
    int64_t n = std::min(window, size);
    std::string buf(static_cast<size_t>(n), '\0');
    QUARRIX_RETURN_IF_ERROR(ReadFullAt(src, buf, size - n));
    if (int64_t p = FindEndRecord(buf); p >= 0) {
      return ParseEndRecord(src, size - n + p, buf.data() + p);
    }
    if (n == size) break;
  }
  return Fail(ErrFormat);
}

}  // namespace quarrix::zip
