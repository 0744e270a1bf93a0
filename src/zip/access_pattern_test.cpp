// The reads that the reader asks of its source. Over HTTP each backward move
// or forward jump of more than 1024 bytes costs a request, so these
// sequences are what keeps remote extraction cheap.
#include <gtest/gtest.h>

#include <algorithm>

#include "zip/archive.h"
#include "zip/test_util.h"
#include "zip/writer.h"

namespace quarrix::zip {
namespace {

using testing::Bytes;
using Call = MemorySource::Call;

// The directory, read forward in chunks of 64 KiB.
std::vector<Call> DirectoryCalls(const ArchiveLayout& l) {
  std::vector<Call> calls;
  int64_t end = l.central_directory + l.central_directory_size;
  for (int64_t off = l.central_directory; off < end; off += 64 * 1024) {
    calls.push_back({off, std::min<int64_t>(64 * 1024, end - off)});
  }
  return calls;
}

std::vector<FileSpec> ManyLongNames() {
  std::vector<FileSpec> files;
  for (int i = 0; i < 300; ++i) {
    files.push_back({std::to_string(i) + "/" + std::string(300, 'n'), "x", 0});
  }
  return files;
}

TEST(AccessPatternTest, OpenReadsTheTailOnceThenTheDirectoryInOnePass) {
  struct Case {
    const char* what;
    std::vector<FileSpec> files;
    bool zip64;
    std::string comment;
  };
  const Case cases[] = {
      {"archive smaller than the tail window", {{"a", "x"}}, false, ""},
      {"plain archive", {{"a", Bytes(5000, 1), 0}}, false, ""},
      {"end record pushed back by a comment", {{"a", Bytes(70000, 1), 0}}, false,
       std::string(5000, 'c')},
      {"zip64 records", {{"a", Bytes(5000, 1), 0}}, true, ""},
      {"directory longer than one chunk", ManyLongNames(), false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ArchiveLayout l;
    WriteOptions opts;
    opts.force_zip64 = c.zip64;
    opts.comment = c.comment;
    std::string bytes = WriteArchive(c.files, opts, &l);
    int64_t size = static_cast<int64_t>(bytes.size());
    auto tail = [&](int64_t n) { return Call{size - std::min(n, size), std::min(n, size)}; };

    std::vector<Call> want = {tail(1024)};
    if (!c.comment.empty()) want.push_back(tail(66560));
    if (c.zip64) {
      want.push_back({l.zip64_locator, 20});
      want.push_back({l.zip64_end, 56});
    }
    for (const Call& d : DirectoryCalls(l)) want.push_back(d);

    auto [src, archive] = testing::OpenBytes(bytes);
    ASSERT_TRUE(archive) << archive.error().message();
    EXPECT_EQ(src->calls(), want);
  }
}

// Entries opened and read one after the other in the order of their local
// headers: every read starts where the one before ended, but for the short
// step from a local header over the name and extra field to the data. Data
// descriptors, with and without signature and with 8-byte sizes, are read
// exactly, so that the next header follows on.
TEST(AccessPatternTest, EntriesInHeaderOrderFormOneForwardStream) {
  const std::vector<FileSpec> files = {
      {"small", "hello", 0},
      {"noise", Bytes(150000, 1)},
      {"dir/signed-descriptor", Bytes(70000), 8, true},
      {"dir/unsigned-descriptor", Bytes(3000), 0, true, false},
      {"text", Bytes(40000)},
      {"last", Bytes(100), 8, true},
  };
  for (bool zip64 : {false, true}) {
    SCOPED_TRACE(zip64 ? "zip64" : "plain");
    ArchiveLayout l;
    WriteOptions opts;
    opts.force_zip64 = zip64;
    auto [src, archive] = testing::OpenBytes(WriteArchive(files, opts, &l));
    ASSERT_TRUE(archive) << archive.error().message();
    std::vector<std::string> names = (*archive)->Names();
    std::reverse(names.begin(), names.end());  // the order must come from offsets
    std::sort(names.begin(), names.end(), [&](const auto& a, const auto& b) {
      return (*archive)->LocalHeaderOffset(a) < (*archive)->LocalHeaderOffset(b);
    });
    src->ClearCalls();
    for (const std::string& name : names) {
      auto got = testing::ReadEntry(**archive, name, 1 << 20);
      ASSERT_TRUE(got) << name << ": " << got.error().message();
    }

    const auto& calls = src->calls();
    ASSERT_FALSE(calls.empty());
    ASSERT_EQ(calls.front(), (Call{0, 30}));
    EXPECT_EQ(calls.back().end(), l.central_directory);
    size_t headers = 0;
    for (size_t i = 0; i < calls.size(); ++i) {
      EXPECT_LE(calls[i].len, 64 * 1024);
      if (i > 0) {
        EXPECT_EQ(calls[i].off, calls[i - 1].end()) << "call " << i;
      }
      if (headers < l.entries.size() &&
          calls[i] == Call{l.entries[headers].local_header, 30}) {
        ASSERT_LT(i + 1, calls.size());
        EXPECT_EQ(calls[i + 1].off, l.entries[headers].data) << "call " << i + 1;
        ++headers;
        ++i;
      }
    }
    EXPECT_EQ(headers, l.entries.size());
  }
}

}  // namespace
}  // namespace quarrix::zip
