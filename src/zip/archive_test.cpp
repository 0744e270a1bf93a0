/*
 * Writes archives with WriteArchive, opens their bytes through OpenBytes and checks what Archive
 * gives back. The main table reads every file of each case with two buffer sizes and compares the
 * data, then compares Names. The other tests check four things: a stream outlives the caller's
 * reference to the archive, an entry opened over a second source reads only from that source, Open
 * refuses lengths shorter than an end record, and SpanEnds bounds each entry by the next local
 * header or the directory.
 */
#include "zip/archive.h"

#include <gtest/gtest.h>

#include <functional>

#include "zip/test_util.h"
#include "zip/writer.h"

namespace quarrix::zip {
namespace {

using testing::Bytes;
using testing::OpenBytes;
using testing::Put16;
using testing::Put32;
using testing::ReadAll;
using testing::ReadEntry;

WriteOptions Options(bool zip64, std::string comment = "") {
  WriteOptions o;
  o.force_zip64 = zip64;
  o.comment = std::move(comment);
  return o;
}

// The fake end record's comment length of 0xFFFF would need 65,535 bytes after it, but only 1500 -
// 1200 - 22 = 278 comment bytes follow. FindEndRecord therefore skips it and keeps searching
// backwards for the real record.
std::string CommentWithFakeEndRecord() {
  std::string c(1500, 'c');
  // A signature whose comment length cannot fit: the search passes it by.
  c.replace(1200, 22, std::string("PK\x05\x06", 4) + std::string(16, '\0') + "\xff\xff");
  return c;
}

TEST(ArchiveTest, ReadsBackWhatWasWritten) {
  struct Case {
    const char* what;
    std::vector<FileSpec> files;
    WriteOptions opts;
  };
  // After the name and the data, the third field is the method (0 stored, 8 deflated). The "data
  // descriptors" and "unsigned" cases also set two flags. The first case checks that an archive
  // with no entries opens and lists no names.
  const std::vector<Case> cases = {
      {"empty archive", {}, {}},
      {"stored and deflated",
       {{"a.txt", "hello", 0},
        {"noise.bin", Bytes(200000, 1)},
        {"text.stl", Bytes(300000)},
        {"empty", ""},
        {"empty-stored", "", 0}},
       {}},
      {"nested with directories",
       {{"d/", ""}, {"d/e/", ""}, {"d/e/f.txt", "x"}, {"g/h", Bytes(5000)}}, {}},
      {"data descriptors",
       {{"s", Bytes(3000), 0, true},
        {"z", Bytes(70000, 1), 8, true},
        {"unsigned", Bytes(100), 8, true, false},
        {"unsigned-stored", "abc", 0, true, false}},
       {}},
      {"zip64 forced",
       {{"a", Bytes(2000)}, {"d/", ""}, {"b", "bb", 0, true}, {"c", Bytes(500), 8, true, false}},
       Options(true)},
      {"longest comment", {{"a", "x"}}, Options(false, std::string(65535, 'c'))},
      {"comment holding a fake end record", {{"a", "x"}},
       Options(false, CommentWithFakeEndRecord())},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto [src, archive] = OpenBytes(WriteArchive(c.files, c.opts));
    ASSERT_TRUE(archive) << archive.error().message();
    std::vector<std::string> want_names;
    for (const FileSpec& f : c.files) {
      // Names ending in '/' are directories: they are neither read nor expected among Names, which
      // lists file entries in the order they were written.
      if (f.name.back() == '/') continue;
      want_names.push_back(f.name);
      // A tiny buffer and one larger than the reader's chunk.
      for (size_t chunk : {size_t{5}, size_t{1} << 20}) {
        auto got = ReadEntry(**archive, f.name, chunk);
        ASSERT_TRUE(got) << f.name << ": " << got.error().message();
        EXPECT_EQ(*got, f.data) << f.name;
      }
    }
    EXPECT_EQ((*archive)->Names(), want_names);
  }
}

TEST(ArchiveTest, StreamKeepsArchiveAliveAndRefusesReadsAfterClose) {
  auto [src, archive] = OpenBytes(WriteArchive({{"f", Bytes(10000)}}));
  ASSERT_TRUE(archive);
  auto r = (*archive)->OpenEntry("f");
  ASSERT_TRUE(r);
  // This drops the test's only reference to the archive before any data is read. The read below
  // then succeeds only because the stream holds its own reference.
  archive->reset();
  auto got = ReadAll(**r);
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(*got, Bytes(10000));
  EXPECT_TRUE((*r)->Close());
  // A second Close succeeds as well, while a Read after closing must fail with ErrClosed.
  EXPECT_TRUE((*r)->Close());
  std::array<char, 4> buf;
  auto after = (*r)->Read(buf);
  ASSERT_FALSE(after);
  EXPECT_TRUE(after.error().Is(ErrClosed));
}

// An entry opened over another reader of the same bytes is read from that
// one alone, which the stream keeps alive; the archive's own is not touched.
TEST(ArchiveTest, AnEntryOpenedOverASecondSourceReadsFromItAlone) {
  const std::vector<FileSpec> files = {{"a", Bytes(3000)}, {"b", Bytes(90000, 1)}, {"c", "x", 0}};
  std::string zip = WriteArchive(files);
  auto [src, archive] = OpenBytes(zip);
  ASSERT_TRUE(archive) << archive.error().message();
  // The calls that Open made on the archive's own source are cleared, so the check at the end
  // covers only the entry reads that follow.
  src->ClearCalls();
  for (const FileSpec& f : files) {
    auto second = std::make_shared<MemorySource>(zip);
    // The weak pointer watches the second source without owning it. It is still alive while the
    // stream exists and expires once the stream is closed and destroyed.
    std::weak_ptr<MemorySource> kept = second;
    auto r = (*archive)->OpenEntry(f.name, std::move(second));
    ASSERT_TRUE(r) << f.name;
    auto got = ReadAll(**r);
    ASSERT_TRUE(got) << f.name << ": " << got.error().message();
    EXPECT_EQ(*got, f.data) << f.name;
    EXPECT_FALSE(kept.expired()) << f.name;
    EXPECT_GT(kept.lock()->calls().size(), 0u) << f.name;
    EXPECT_TRUE((*r)->Close());
    r->reset();
    EXPECT_TRUE(kept.expired()) << f.name;
  }
  EXPECT_TRUE(src->calls().empty());
}

TEST(ArchiveTest, OpenRefusesImpossibleLengths) {
  std::string zip = WriteArchive({{"a", "x"}});
  const std::pair<int64_t, const Error*> cases[] = {
      {-1, &ErrNegativeSize}, {0, &ErrFormat}, {21, &ErrFormat}};
  for (auto [size, want] : cases) {
    auto a = Archive::Open(std::make_shared<MemorySource>(zip), size);
    ASSERT_FALSE(a) << size;
    EXPECT_TRUE(a.error().Is(*want)) << size << ": " << a.error().message();
    // The message must equal the sentinel's own, so Open adds no prefix to these errors.
    EXPECT_EQ(a.error().message(), want->message());
  }
}


// Where the bytes of an entry end at the latest: at the next local header,
// whichever entry it belongs to, or at the directory after the last one.
TEST(ArchiveTest, SpanEndsReachTheNextHeaderOrTheDirectory) {
  ArchiveLayout l;
  std::string zip = WriteArchive({{"a", Bytes(3000)}, {"b", Bytes(50), 8}, {"c", Bytes(700)}}, {}, &l);
  auto [src, archive] = OpenBytes(zip);
  ASSERT_TRUE(archive) << archive.error().message();
  int64_t a = l.entries[0].local_header, b = l.entries[1].local_header, c = l.entries[2].local_header;
  struct Case {
    std::vector<int64_t> headers, ends;
  };
  // For {a, c}, a still ends at b, because the next local header counts even when b is not listed.
  // c ends at the directory, and an empty list gives an empty result.
  const Case cases[] = {
      {{a, b, c}, {b, c, l.central_directory}},
      {{a, c}, {b, l.central_directory}},
      {{b}, {c}},
      {{}, {}},
  };
  for (const Case& k : cases) {
    EXPECT_EQ((*archive)->SpanEnds(k.headers), k.ends) << ::testing::PrintToString(k.headers);
  }
}

}  // namespace
}  // namespace quarrix::zip
