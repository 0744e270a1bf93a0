/*
 * Builds a whole ZIP archive in one string. Each FileSpec is compressed if asked, described once
 * as an Entry, and written as local header, data and optional descriptor. The kept Entries then
 * give the central directory, followed by the ZIP64 end record and locator when a count, size or
 * offset needs them, and last the end record. Every offset reported in ArchiveLayout is out.size()
 * taken just before its record is appended.
 */
#include "zip/writer.h"

#include <zlib.h>

#include <algorithm>

#include "zip/format.h"

namespace quarrix::zip {
namespace {

using namespace format;

// 2024-01-01 00:00:00 in MS-DOS form: archives of the same input are equal
// byte for byte.
constexpr uint16_t kDosTime = 0;
// MS-DOS date packing: years since 1980 from bit 9 up, month in bits 5 to 8, day in bits 0 to 4.
constexpr uint16_t kDosDate = ((2024 - 1980) << 9) | (1 << 5) | 1;
// Made by a Unix host, so that extractors apply the external attributes.
constexpr uint16_t kMadeBy = (3 << 8) | 45;
// The Unix mode sits in the high 16 bits: a regular file with mode 644.
constexpr uint32_t kFileAttrs = 0100644u << 16;
// A directory with mode 755, plus the MS-DOS directory bit 0x10 in the low byte.
constexpr uint32_t kDirAttrs = (040755u << 16) | 0x10;

std::string Deflate(const std::string& data, int level) {
  z_stream zs{};
  // Window bits of -15 make zlib write a raw deflate stream with no zlib header or trailer, the
  // form ZIP entries hold.
  deflateInit2(&zs, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&zs, data.size()), '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  zs.avail_in = static_cast<uInt>(data.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  deflate(&zs, Z_FINISH);  // the buffer is deflateBound-sized: one call ends it
  // Shrinks the bound-sized buffer to the bytes actually produced.
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return out;
}

bool NonAscii(const std::string& s) {
  return std::any_of(s.begin(), s.end(), [](char c) { return c & 0x80; });
}

// One entry as it goes into both headers.
struct Entry {
  const FileSpec* spec;
  bool dir;
  uint16_t method;
  uint16_t flags;
  uint16_t needed;
  uint32_t crc;
  uint64_t size;   // uncompressed
  uint64_t csize;  // compressed
  uint64_t offset;
  bool zip64;
};

Entry Describe(const FileSpec& f, const std::string& body, uint64_t offset,
               bool force64) {
  Entry e{};
  e.spec = &f;
  // A name ending in "/" is a directory, which is stored whatever f.method says.
  e.dir = !f.name.empty() && f.name.back() == '/';
  e.method = e.dir ? kMethodStored : static_cast<uint16_t>(f.method);
  // The UTF-8 flag is set only when some name byte has its top bit set, so ASCII names keep it
  // clear.
  e.flags = (f.data_descriptor ? kFlagDataDescriptor : 0) |
            (NonAscii(f.name) ? kFlagUtf8 : 0);
  // The CRC-32 covers the uncompressed data, while csize counts the body as written.
  e.crc = static_cast<uint32_t>(
      crc32_z(0, reinterpret_cast<const Bytef*>(f.data.data()), f.data.size()));
  e.size = f.data.size();
  e.csize = body.size();
  e.offset = offset;
  // kMax32 is itself the marker for "see the ZIP64 field", so a value equal to it needs ZIP64 too.
  e.zip64 = force64 || e.size >= kMax32 || e.csize >= kMax32 || offset >= kMax32;
  // Version needed to extract, in ZIP's tens form: 4.5 for ZIP64, 2.0 for deflate or directories,
  // 1.0 otherwise.
  e.needed = e.zip64 ? 45 : (e.method == kMethodDeflated || e.dir) ? 20 : 10;
  return e;
}

void PutLocalHeader(std::string& out, const Entry& e) {
  bool dd = e.spec->data_descriptor;
  PutLe32(out, kLocalHeaderSig);
  PutLe16(out, e.needed);
  PutLe16(out, e.flags);
  PutLe16(out, e.method);
  PutLe16(out, kDosTime);
  PutLe16(out, kDosDate);
  // With a descriptor the local CRC and sizes are zero and the descriptor and central header carry
  // them; under ZIP64 the 32-bit sizes hold kMax32 and the real ones go into the extra field.
  PutLe32(out, dd ? 0 : e.crc);
  PutLe32(out, e.zip64 ? kMax32 : dd ? 0 : e.csize);
  PutLe32(out, e.zip64 ? kMax32 : dd ? 0 : e.size);
  PutLe16(out, e.spec->name.size());
  // 20 bytes: the extra field's 4 bytes of id and length plus two 8-byte sizes.
  PutLe16(out, e.zip64 ? 20 : 0);
  out += e.spec->name;
  if (e.zip64) {
    PutLe16(out, kZip64ExtraId);
    PutLe16(out, 16);
    PutLe64(out, dd ? 0 : e.size);
    PutLe64(out, dd ? 0 : e.csize);
  }
}

void PutDescriptor(std::string& out, const Entry& e) {
  if (e.spec->descriptor_signature) PutLe32(out, kDescriptorSig);
  PutLe32(out, e.crc);
  // A ZIP64 entry's descriptor carries 8-byte sizes, any other entry's 4-byte ones.
  PutLe(out, e.csize, e.zip64 ? 8 : 4);
  PutLe(out, e.size, e.zip64 ? 8 : 4);
}

void PutCentralHeader(std::string& out, const Entry& e) {
  PutLe32(out, kCentralHeaderSig);
  PutLe16(out, kMadeBy);
  PutLe16(out, e.needed);
  PutLe16(out, e.flags);
  PutLe16(out, e.method);
  PutLe16(out, kDosTime);
  PutLe16(out, kDosDate);
  PutLe32(out, e.crc);
  PutLe32(out, e.zip64 ? kMax32 : e.csize);
  PutLe32(out, e.zip64 ? kMax32 : e.size);
  PutLe16(out, e.spec->name.size());
  // 28 bytes: 4 of id and length plus three 8-byte values, all written whenever the entry is
  // ZIP64, even those that would fit.
  PutLe16(out, e.zip64 ? 28 : 0);
  PutLe16(out, 0);  // comment
  PutLe16(out, 0);  // disk
  PutLe16(out, 0);  // internal attributes
  PutLe32(out, e.dir ? kDirAttrs : kFileAttrs);
  PutLe32(out, e.zip64 ? kMax32 : e.offset);
  out += e.spec->name;
  if (e.zip64) {
    PutLe16(out, kZip64ExtraId);
    PutLe16(out, 24);
    PutLe64(out, e.size);
    PutLe64(out, e.csize);
    PutLe64(out, e.offset);
  }
}

void PutZip64End(std::string& out, uint64_t count, uint64_t cd_offset,
                 uint64_t cd_size) {
  PutLe32(out, kZip64EndSig);
  // The size field counts neither the 4-byte signature nor its own 8 bytes.
  PutLe64(out, kZip64EndLen - 12);  // the record's size after this field
  PutLe16(out, kMadeBy);
  PutLe16(out, 45);
  PutLe32(out, 0);  // this disk
  PutLe32(out, 0);  // disk of the directory
  PutLe64(out, count);
  PutLe64(out, count);
  PutLe64(out, cd_size);
  PutLe64(out, cd_offset);
}

void PutZip64Locator(std::string& out, uint64_t zip64_end) {
  PutLe32(out, kZip64LocatorSig);
  PutLe32(out, 0);
  PutLe64(out, zip64_end);
  PutLe32(out, 1);  // total disks
}

void PutEnd(std::string& out, uint64_t count, uint64_t cd_offset,
            uint64_t cd_size, bool zip64, const std::string& comment) {
  // The length field has 16 bits, so a longer comment is cut to kMax16 bytes.
  size_t comment_len = std::min<size_t>(comment.size(), kMax16);
  PutLe32(out, kEndSig);
  PutLe16(out, 0);
  PutLe16(out, 0);
  // Marker values that send a reader to the ZIP64 end record for the real counts, size and offset.
  PutLe16(out, zip64 ? kMax16 : count);
  PutLe16(out, zip64 ? kMax16 : count);
  PutLe32(out, zip64 ? kMax32 : cd_size);
  PutLe32(out, zip64 ? kMax32 : cd_offset);
  PutLe16(out, comment_len);
  out.append(comment, 0, comment_len);
}

}  // namespace

std::string WriteArchive(const std::vector<FileSpec>& files,
                         const WriteOptions& opts) {
  return WriteArchive(files, opts, nullptr);
}

std::string WriteArchive(const std::vector<FileSpec>& files,
                         const WriteOptions& opts, ArchiveLayout* layout) {
  ArchiveLayout lay;
  std::string out;
  std::vector<Entry> entries;
  for (const FileSpec& f : files) {
    // The same directory test as in Describe, so a directory never gets a deflated body.
    bool deflate = f.method == kMethodDeflated &&
                   !(!f.name.empty() && f.name.back() == '/');
    std::string body = deflate ? Deflate(f.data, f.level) : f.data;
    // out.size() before the header is appended is the entry's local header offset, which the
    // central header later records.
    Entry e = Describe(f, body, out.size(), opts.force_zip64);
    EntryLayout el;
    el.local_header = static_cast<int64_t>(out.size());
    PutLocalHeader(out, e);
    el.data = static_cast<int64_t>(out.size());
    el.data_size = static_cast<int64_t>(body.size());
    out += body;
    if (f.data_descriptor) {
      el.descriptor = static_cast<int64_t>(out.size());
      PutDescriptor(out, e);
    }
    entries.push_back(e);
    lay.entries.push_back(el);
  }

  uint64_t cd_offset = out.size();
  for (size_t i = 0; i < entries.size(); ++i) {
    lay.entries[i].central_header = static_cast<int64_t>(out.size());
    PutCentralHeader(out, entries[i]);
  }
  uint64_t cd_size = out.size() - cd_offset;
  uint64_t count = entries.size();
  // kMax16 and kMax32 are the marker values in the end record, so reaching them also needs ZIP64.
  bool zip64 = opts.force_zip64 || count >= kMax16 || cd_offset >= kMax32 ||
               cd_size >= kMax32;
  if (zip64) {
    lay.zip64_end = static_cast<int64_t>(out.size());
    PutZip64End(out, count, cd_offset, cd_size);
    lay.zip64_locator = static_cast<int64_t>(out.size());
    PutZip64Locator(out, static_cast<uint64_t>(lay.zip64_end));
  }
  lay.central_directory = static_cast<int64_t>(cd_offset);
  lay.central_directory_size = static_cast<int64_t>(cd_size);
  lay.end_record = static_cast<int64_t>(out.size());
  PutEnd(out, count, cd_offset, cd_size, zip64, opts.comment);
  // The caller's layout is written only once the whole archive is built.
  if (layout != nullptr) *layout = std::move(lay);
  return out;
}

}  // namespace quarrix::zip
