// Both decoders behind Inflater give the same content for the same
// archives, whatever the size of the reads, and the fast CRC-32 agrees with
// zlib's. Damaged archives are covered, for both, in damage_test.cpp.
#include "zip/inflater.h"

#include <zlib.h>

#include <gtest/gtest.h>

#include "zip/archive.h"
#include "zip/test_util.h"
#include "zip/writer.h"

namespace quarrix::zip {
namespace {

using testing::Bytes;

class InflaterTest : public ::testing::TestWithParam<InflaterKind> {};
INSTANTIATE_TEST_SUITE_P(Decoders, InflaterTest,
                         ::testing::Values(InflaterKind::kIsal, InflaterKind::kZlib),
                         [](const auto& info) {
                           return info.param == InflaterKind::kIsal ? "isal" : "zlib";
                         });

struct Good {
  const char* what;
  std::vector<FileSpec> files;  // the first one is read
  bool zip64;
};

TEST_P(InflaterTest, GivesTheContentOfWellFormedEntries) {
  const std::vector<Good> cases = {
      {"stored", {{"a", Bytes(5000), 0}}, false},
      {"deflated text", {{"a", Bytes(300000)}}, false},
      {"deflated noise", {{"a", Bytes(200000, 1)}}, false},
      {"deflated empty", {{"a", ""}}, false},
      {"one byte", {{"a", "x"}}, false},
      {"descriptor, then the next entry", {{"a", Bytes(70000), 8, true}, {"b", "next"}}, false},
      {"unsigned zip64 descriptor", {{"a", Bytes(9000), 8, true, false}, {"b", "x"}}, true},
      {"long runs", {{"a", std::string(1 << 20, 'z') + Bytes(1000)}}, false},
  };
  for (const Good& c : cases) {
    for (size_t chunk : {size_t{1}, size_t{7}, size_t{4096}, size_t{1} << 20}) {
      if (chunk == 1 && c.files[0].data.size() > 100000) continue;
      SCOPED_TRACE(std::string(c.what) + ", reads of " + std::to_string(chunk));
      WriteOptions opts;
      opts.force_zip64 = c.zip64;
      auto [src, archive] = testing::OpenBytes(WriteArchive(c.files, opts));
      ASSERT_TRUE(archive);
      (*archive)->UseInflater(GetParam());
      auto got = testing::ReadEntry(**archive, c.files[0].name, chunk);
      ASSERT_TRUE(got) << got.error().message();
      EXPECT_TRUE(*got == c.files[0].data);
      // The data (and the descriptor) were read exactly: the next entry
      // still opens and reads.
      if (c.files.size() > 1) {
        auto next = testing::ReadEntry(**archive, c.files[1].name);
        ASSERT_TRUE(next) << next.error().message();
        EXPECT_EQ(*next, c.files[1].data);
      }
    }
  }
}

// Decoding stops at the end of the deflate stream, whatever follows it in
// the input, and hands out nothing of what follows.
TEST_P(InflaterTest, StopsAtTheStreamsEnd) {
  std::string plain = Bytes(50000);
  z_stream zs{};
  ASSERT_EQ(deflateInit2(&zs, 6, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY), Z_OK);
  std::string packed(compressBound(plain.size()), '\0');
  zs.next_in = reinterpret_cast<Bytef*>(plain.data());
  zs.avail_in = static_cast<uInt>(plain.size());
  zs.next_out = reinterpret_cast<Bytef*>(packed.data());
  zs.avail_out = static_cast<uInt>(packed.size());
  ASSERT_EQ(deflate(&zs, Z_FINISH), Z_STREAM_END);
  packed.resize(zs.total_out);
  deflateEnd(&zs);
  packed += std::string(16, '\x5a');  // a descriptor, say

  auto inf = NewInflater(GetParam());
  ASSERT_LE(packed.size(), Inflater::kInputChunk);
  std::copy(packed.begin(), packed.end(), inf->InputBuffer().begin());
  inf->SetInput(packed.size());
  std::string out;
  std::string buf(1000, '\0');
  for (int i = 0; i < 1000 && !inf->ended(); ++i) {
    auto step = inf->Inflate(buf);
    ASSERT_FALSE(step.error);
    out.append(buf, 0, step.produced);
  }
  EXPECT_TRUE(inf->ended());
  EXPECT_TRUE(out == plain);
}

TEST(Crc32Test, AgreesWithZlib) {
  for (size_t n : {0, 1, 15, 16, 63, 64, 65, 1000, 100001}) {
    std::string data = Bytes(n, 1);
    uLong want = crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(n));
    EXPECT_EQ(Crc32(0, data), want) << n;
    // In two pieces, as a stream computes it.
    uint32_t split = Crc32(Crc32(0, std::span(data).first(n / 3)), std::span(data).subspan(n / 3));
    EXPECT_EQ(split, want) << n;
  }
}

}  // namespace
}  // namespace quarrix::zip
