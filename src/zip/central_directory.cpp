#include "zip/central_directory.h"

#include <algorithm>
#include <array>
#include <string>

#include "zip/errors.h"
#include "zip/format.h"
#include "zip/names.h"
#include "zip/source.h"

namespace quarrix::zip {
namespace {

using namespace format;

// The 32-bit values of a header that may defer to the ZIP64 extra field.
struct Wide {
  uint64_t usize, csize, offset;
};

// Takes the values that the header marks as deferred from the ZIP64 extra
// field, in the field's fixed order. A deferred compressed size or offset
// that the field lacks is an error; a lone 0xFFFFFFFF uncompressed size is
// taken literally, as old writers produced it without ZIP64.
Status ApplyZip64Extra(std::string_view extra, Wide& w, bool& zip64_sizes) {
  bool need_u = w.usize == kMax32, need_c = w.csize == kMax32,
       need_o = w.offset == kMax32;
  while (extra.size() >= 4) {
    uint16_t tag = Le16(extra.data()), len = Le16(extra.data() + 2);
    extra.remove_prefix(4);
    if (len > extra.size()) break;
    std::string_view field = extra.substr(0, len);
    extra.remove_prefix(len);
    if (tag != kZip64ExtraId) continue;
    for (auto [need, value] : {std::pair{&need_u, &w.usize},
                               std::pair{&need_c, &w.csize},
                               std::pair{&need_o, &w.offset}}) {
      if (!*need) continue;
      if (field.size() < 8) return Fail(ErrFormat);
      *value = Le64(field.data());
      field.remove_prefix(8);
      *need = false;
      if (value != &w.offset) zip64_sizes = true;
    }
  }
  if (need_c || need_o) return Fail(ErrFormat);
  return Ok();
}

Result<EntryInfo> ReadHeader(SectionReader& in, int64_t size) {
  std::array<char, kCentralHeaderLen> h;
  if (in.remaining() < kCentralHeaderLen) return Fail(ErrFormat);
  QUARRIX_RETURN_IF_ERROR(in.Read(h));
  const char* p = h.data();
  if (Le32(p) != kCentralHeaderSig) return Fail(ErrFormat);
  size_t name_len = Le16(p + 28), extra_len = Le16(p + 30), comment_len = Le16(p + 32);
  if (in.remaining() < static_cast<int64_t>(name_len + extra_len + comment_len)) {
    return Fail(ErrFormat);
  }
  std::string name(name_len, '\0'), extra(extra_len, '\0');
  QUARRIX_RETURN_IF_ERROR(in.Read(name));
  QUARRIX_RETURN_IF_ERROR(in.Read(extra));
  QUARRIX_RETURN_IF_ERROR(in.Skip(comment_len));

  EntryInfo e;
  e.flags = Le16(p + 8);
  e.method = Le16(p + 10);
  e.crc32 = Le32(p + 16);
  Wide w{Le32(p + 24), Le32(p + 20), Le32(p + 42)};
  QUARRIX_RETURN_IF_ERROR(ApplyZip64Extra(extra, w, e.zip64_sizes));
  // Sizes and offsets are checked here once, so that no later arithmetic
  // on them can overflow.
  if (w.csize > static_cast<uint64_t>(size) ||
      size < kLocalHeaderLen || w.offset > static_cast<uint64_t>(size - kLocalHeaderLen)) {
    return Fail(ErrFormat);
  }
  e.compressed_size = static_cast<int64_t>(w.csize);
  e.uncompressed_size = w.usize;
  e.header_offset = static_cast<int64_t>(w.offset);
  std::replace(name.begin(), name.end(), '\\', '/');
  e.dir = !name.empty() && name.back() == '/';
  e.name = NormalizeName(name);
  return e;
}

Error TooManyEntries() {
  return Error(ErrorCode::kResourceExhausted,
               "zip: central directory lists more than " + std::to_string(kMaxEntries) + " entries");
}

}  // namespace

Result<std::vector<EntryInfo>> ReadCentralDirectory(ReaderAt& src, int64_t size,
                                                    const DirectoryLocation& loc) {
  // Everything kept from the directory grows with it; what the end record
  // claims is checked before a byte of it is read.
  if (loc.size > kMaxDirectoryBytes) {
    return Fail(ErrorCode::kResourceExhausted, "zip: central directory of " + std::to_string(loc.size) +
                " bytes is larger than the limit of " + std::to_string(kMaxDirectoryBytes >> 20) +
                " MiB");
  }
  if (loc.count > kMaxEntries) return Fail(TooManyEntries());
  SectionReader in(src, loc.offset, loc.offset + loc.size);
  std::vector<EntryInfo> entries;
  entries.reserve(loc.count);  // ReadEndRecords saw that the count fits the size
  while (in.remaining() > 0) {
    // A 16-bit count may have wrapped: the limit holds for what is found.
    if (entries.size() >= kMaxEntries) return Fail(TooManyEntries());
    QUARRIX_ASSIGN_OR_RETURN(EntryInfo e, ReadHeader(in, size));
    entries.push_back(std::move(e));
  }
  // Writers without ZIP64 records let the 16-bit count wrap past 65,535.
  uint64_t found = entries.size();
  if (loc.zip64 ? found != loc.count : (found & 0xFFFF) != loc.count) {
    return Fail(ErrFormat);
  }
  return entries;
}

}  // namespace quarrix::zip
