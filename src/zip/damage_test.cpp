// Damaged and hostile archives: each fails with the right error at the right
// step, and no stream ever hands out more than the entry's recorded size.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <functional>

#include "zip/archive.h"
#include "zip/format.h"
#include "zip/test_util.h"
#include "zip/writer.h"

namespace quarrix::zip {
namespace {

using testing::Bytes;
using testing::Put16;
using testing::Put32;

// The call at which a damaged archive must first fail.
enum class Step { kOpen, kOpenEntry, kRead };

// One damaged archive: the files to write, whether ZIP64 records are forced, an edit applied to
// the written bytes, and the step and error sentinel expected.
struct Case {
  const char* what;
  std::vector<FileSpec> files;
  bool zip64;
  // Edits the written bytes; the first entry is the one opened and read.
  std::function<void(std::string&, const ArchiveLayout&)> damage;
  Step step;
  const Error* want;
};

// Offsets within a central header used by the cases: +16 is the CRC-32, +20 the compressed size,
// +24 the uncompressed size and +42 the local header offset, as ReadHeader reads them.
int64_t Central(const ArchiveLayout& l, size_t i) { return l.entries[i].central_header; }

const std::vector<Case>& Cases() {
  // The end-record edits use +10 for the entry count and +16 for the directory offset. A count of
  // 500 cannot fit a one-entry directory, because ParseEndRecord allows at most size/46 entries. A
  // local header offset of size - 29 is past the last place a 30-byte local header can start. In
  // the ZIP64 case, the extra field's length sits at 46 + 1 (the name "a") + 2. Setting it to 16
  // leaves room for just two 8-byte values, so the deferred offset is missing.
  static const std::vector<Case> cases = {
      {"no end record", {{"a", "x"}}, false,
       [](std::string& b, auto&) { b = Bytes(5000, 1); }, Step::kOpen, &ErrFormat},
      {"count that cannot fit the directory", {{"a", "x"}}, false,
       [](std::string& b, auto& l) { Put16(b, l.end_record + 10, 500); },
       Step::kOpen, &ErrFormat},
      {"count below the headers found", {{"a", "x"}, {"b", "y"}}, false,
       [](std::string& b, auto& l) { Put16(b, l.end_record + 10, 1); },
       Step::kOpen, &ErrFormat},
      {"directory overlapping the end record", {{"a", "x"}}, false,
       [](std::string& b, auto& l) { Put32(b, l.end_record + 16, l.end_record - 10); },
       Step::kOpen, &ErrFormat},
      {"bad central header signature", {{"a", "x"}}, false,
       [](std::string& b, auto& l) { b[l.central_directory] = 'X'; },
       Step::kOpen, &ErrFormat},
      {"local header offset past the end", {{"a", "x"}}, false,
       [](std::string& b, auto& l) { Put32(b, Central(l, 0) + 42, b.size() - 29); },
       Step::kOpen, &ErrFormat},
      {"zip64 locator pointing at no record", {{"a", "x"}}, true,
       [](std::string& b, auto& l) { Put32(b, l.zip64_locator + 8, 0); },
       Step::kOpen, &ErrFormat},
      {"zip64 offset missing from the extra field", {{"a", "x"}}, true,
       [](std::string& b, auto& l) { Put16(b, Central(l, 0) + 46 + 1 + 2, 16); },
       Step::kOpen, &ErrFormat},
      {"bad local header signature", {{"a", "x"}}, false,
       [](std::string& b, auto& l) { b[l.entries[0].local_header] = 'X'; },
       Step::kOpenEntry, &ErrFormat},
      {"unsupported method", {{"a", "x", 12}}, false, nullptr,
       Step::kOpenEntry, &ErrAlgorithm},
      {"stored checksum", {{"a", "stored", 0}}, false,
       [](std::string& b, auto& l) { Put32(b, Central(l, 0) + 16, 1); },
       Step::kRead, &ErrChecksum},
      {"deflated checksum", {{"a", Bytes(9000)}}, false,
       [](std::string& b, auto& l) { Put32(b, Central(l, 0) + 16, 1); },
       Step::kRead, &ErrChecksum},
      {"descriptor checksum", {{"a", Bytes(900), 8, true}, {"b", "x"}}, false,
       [](std::string& b, auto& l) { Put32(b, l.entries[0].descriptor + 4, 1); },
       Step::kRead, &ErrChecksum},
      {"unsigned zip64 descriptor checksum", {{"a", "data", 0, true, false}}, true,
       [](std::string& b, auto& l) { Put32(b, l.entries[0].descriptor, 1); },
       Step::kRead, &ErrChecksum},
      {"stored data shorter than its size", {{"a", "stored", 0}}, false,
       [](std::string& b, auto& l) { Put32(b, Central(l, 0) + 24, 16); },
       Step::kRead, &ErrUnexpectedEOF},
      {"deflate stream ending before its size", {{"a", Bytes(9000)}}, false,
       [](std::string& b, auto& l) { Put32(b, Central(l, 0) + 24, 9001); },
       Step::kRead, &ErrUnexpectedEOF},
      {"deflated data cut short", {{"a", Bytes(90000, 1)}, {"b", "x"}}, false,
       [](std::string& b, auto& l) {
         // Halving the compressed size ends the deflate input mid-stream. The following entry "b"
         // keeps bytes after the data, so the stop comes from the recorded size and not from the
         // archive's end.
         Put32(b, Central(l, 0) + 20, l.entries[0].data_size / 2);
       },
       Step::kRead, &ErrUnexpectedEOF},
      {"data running past the archive's end", {{"a", "x", 0}}, false,
       [](std::string& b, auto& l) {
         // n is one more than the bytes from the data's start to the archive's end. Both sizes are
         // set to n, so the stored read wants a byte that is not there.
         uint32_t n = b.size() - l.entries[0].data + 1;
         Put32(b, Central(l, 0) + 20, n);
         Put32(b, Central(l, 0) + 24, n);
       },
       Step::kRead, &ErrUnexpectedEOF},
      {"stored data longer than its size", {{"a", "stored", 0}}, false,
       [](std::string& b, auto& l) { Put32(b, Central(l, 0) + 24, 3); },
       Step::kRead, &ErrFormat},
      {"zip bomb lying about its size", {{"a", std::string(1 << 20, '\0')}}, false,
       [](std::string& b, auto& l) { Put32(b, Central(l, 0) + 24, 1000); },
       Step::kRead, &ErrFormat},
      {"corrupt deflate data", {{"a", Bytes(9000)}}, false,
       [](std::string& b, auto& l) { b[l.entries[0].data] = '\xff'; },
       Step::kRead, &ErrFormat},
  };
  // The table is a function-local static, built once and shared by both decoder instantiations.
  return cases;
}

// Every case holds with either decoder of deflated data.
class DamageTest : public ::testing::TestWithParam<InflaterKind> {};
// Every case runs once per decoder; the lambda names the instances "isal" and "zlib".
INSTANTIATE_TEST_SUITE_P(Decoders, DamageTest,
                         ::testing::Values(InflaterKind::kIsal, InflaterKind::kZlib),
                         [](const auto& info) {
                           return info.param == InflaterKind::kIsal ? "isal" : "zlib";
                         });

TEST_P(DamageTest, FailsAtTheRightStepWithTheRightError) {
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.what);
    ArchiveLayout layout;
    WriteOptions opts;
    opts.force_zip64 = c.zip64;
    std::string bytes = WriteArchive(c.files, opts, &layout);
    if (c.damage) c.damage(bytes, layout);
    auto [src, archive] = testing::OpenBytes(bytes);
    // Set before OpenEntry, since the choice applies only to entries opened afterwards.
    if (archive) (*archive)->UseInflater(GetParam());
    // got starts as a success. If no step fails, it stays that way and the ASSERT below reports
    // "no error".
    Result<std::string> got = "";
    if (!archive) {
      got = Fail(archive.error());
      EXPECT_EQ(c.step, Step::kOpen);
    } else if (auto r = (*archive)->OpenEntry(c.files[0].name); !r) {
      got = Fail(r.error());
      EXPECT_EQ(c.step, Step::kOpenEntry);
    } else {
      // Counts what the stream hands out before it fails.
      uint64_t limit = format::Le32(bytes.data() + Central(layout, 0) + 24);
      uint64_t total = 0;
      std::string buf(4096, '\0');
      for (;;) {
        auto n = (**r).Read(buf);
        if (!n) { got = Fail(n.error()); break; }
        // A zero-byte read ends the stream without an error.
        if (*n == 0) break;
        total += *n;
      }
      EXPECT_LE(total, limit);
    }
    ASSERT_FALSE(got) << "no error";
    EXPECT_TRUE(got.error().Is(*c.want)) << got.error().message();
    // The exact message must match too, so an error reaches the caller with the sentinel's message
    // unchanged at every step.
    EXPECT_EQ(got.error().message(), c.want->message());
  }
}

// The method is refused before the local header is asked for.
TEST_F(DamageTest, UnsupportedMethodCostsNoRead) {
  // Method 14 is neither stored nor deflated. Clearing the calls after Open leaves only what
  // OpenEntry itself asks for, which must be nothing.
  auto [src, archive] = testing::OpenBytes(WriteArchive({{"a", "x", 14}}));
  ASSERT_TRUE(archive);
  src->ClearCalls();
  EXPECT_FALSE((*archive)->OpenEntry("a"));
  EXPECT_TRUE(src->calls().empty());
}

// An archive of `size` bytes that is zeros but for its `tail`; records the
// lowest offset read.
class SparseSource : public ReaderAt {
 public:
  SparseSource(int64_t size, std::string tail) : size_(size), tail_(std::move(tail)) {}
  // Returns the bytes left before size_, capped at the buffer, and 0 at or past the end. Positions
  // in the last tail_.size() bytes come from tail_ and all others are zero. For example, with size
  // 1000 and a 98-byte tail, offsets from 902 on read the tail.
  Result<size_t> ReadAt(std::span<char> buf, int64_t off) override {
    lowest = std::min(lowest, off);
    size_t n = static_cast<size_t>(std::clamp<int64_t>(size_ - off, 0, buf.size()));
    int64_t tail_at = size_ - static_cast<int64_t>(tail_.size());
    for (size_t i = 0; i < n; ++i) {
      int64_t p = off + static_cast<int64_t>(i);
      buf[i] = p >= tail_at ? tail_[p - tail_at] : '\0';
    }
    return n;
  }
  int64_t size() const { return size_; }
  int64_t lowest = INT64_MAX;

 private:
  int64_t size_;
  std::string tail_;
};

// Writes v little-endian, low 32 bits first.
void Put64(std::string& b, int64_t off, uint64_t v) {
  Put32(b, off, static_cast<uint32_t>(v));
  Put32(b, off + 4, static_cast<uint32_t>(v >> 32));
}

// A directory of `dir` bytes claiming `count` entries at offset 0, with
// ZIP64 records before the end record.
SparseSource ClaimingArchive(uint64_t dir, uint64_t count) {
  // The tail is the 56-byte ZIP64 end record, then the 20-byte locator, then the 22-byte end
  // record. Their 98 bytes begin right after a directory of dir bytes at offset 0. The ZIP64
  // record's own directory offset at 48 stays zero.
  std::string tail(56 + 20 + 22, '\0');
  Put32(tail, 0, format::kZip64EndSig);
  Put64(tail, 4, 44);
  Put64(tail, 24, count);
  Put64(tail, 32, count);
  Put64(tail, 40, dir);
  Put32(tail, 56, format::kZip64LocatorSig);
  Put64(tail, 56 + 8, dir);  // the ZIP64 end record follows the directory
  // ReadZip64 accepts a locator only when the field at +4 is 0 and the one at +16 is 1.
  Put32(tail, 56 + 16, 1);
  Put32(tail, 76, format::kEndSig);
  // An all-ones count, size and offset in the end record make ParseEndRecord take its values from
  // the ZIP64 records.
  Put16(tail, 76 + 10, 0xFFFF);
  Put32(tail, 76 + 12, 0xFFFFFFFF);
  Put32(tail, 76 + 16, 0xFFFFFFFF);
  return SparseSource(static_cast<int64_t>(dir) + 98, std::move(tail));
}

// What the end record claims is bounded before a byte of the directory is
// read: neither its size nor its count can make the reader keep memory
// without limit.
TEST(DirectoryLimitsTest, ClaimsBeyondTheLimitsCostNoDirectoryRead) {
  struct Claim {
    uint64_t dir, count;
    const char* want;
  };
  // Both claims pass ParseEndRecord, since the count is at most size/46. The first fails on size:
  // 6,000,000,000 bytes is over 256 MiB. The second is 92,000,046 bytes, about 88 MiB, within the
  // size limit, and fails on its count of 2,000,001.
  const Claim claims[] = {
      {6'000'000'000, 100'000,
       "zip: central directory of 6000000000 bytes is larger than the limit of 256 MiB"},
      {2'000'001 * 46, 2'000'001, "zip: central directory lists more than 2000000 entries"},
  };
  for (const Claim& c : claims) {
    auto src = std::make_shared<SparseSource>(ClaimingArchive(c.dir, c.count));
    int64_t size = src->size();
    auto archive = Archive::Open(src, size);
    ASSERT_FALSE(archive) << c.want;
    EXPECT_EQ(archive.error().message(), c.want);
    // The 1024-byte first window holds the whole 98-byte tail, and ReadZip64 reads only inside
    // that tail. No read lands below size - 1024 unless the directory itself is read.
    EXPECT_GE(src->lowest, size - 1024) << c.want;  // the tail alone
  }
}

}  // namespace
}  // namespace quarrix::zip
