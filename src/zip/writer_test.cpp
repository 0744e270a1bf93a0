// The writer is checked against Info-ZIP's unzip, an independent reader, so
// that the reader's tests do not rest on a writer that only our reader
// understands.
#include "zip/writer.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "zip/format.h"

namespace quarrix::zip {
namespace {

// The shell's "command -v" exits 0 only when unzip is on the PATH.
bool HaveUnzip() { return std::system("command -v unzip >/dev/null 2>&1") == 0; }

// Runs `cmd`; returns its exit status and standard output.
std::pair<int, std::string> RunCommand(const std::string& cmd) {
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  if (p == nullptr) return {-1, out};
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  int st = pclose(p);
  // The child's exit code, or -1 when popen failed or the child did not exit normally (for
  // example, killed by a signal).
  return {WIFEXITED(st) ? WEXITSTATUS(st) : -1, out};
}

class UnzipTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!HaveUnzip()) GTEST_SKIP() << "unzip is not installed";
    // The process id in the name keeps concurrent test binaries from sharing one temporary file.
    path_ = std::filesystem::temp_directory_path() /
            ("qx_zip_writer_" + std::to_string(getpid()) + ".zip");
  }
  void TearDown() override { std::filesystem::remove(path_); }

  std::string Save(const std::string& bytes) {
    std::ofstream(path_, std::ios::binary) << bytes;
    return path_.string();
  }
  std::filesystem::path path_;
};

WriteOptions Zip64() {
  WriteOptions o;
  o.force_zip64 = true;
  return o;
}

std::string Sample(size_t n) {
  std::string s;
  // Cycles through eight characters and shifts them up by one every 977 bytes.
  for (size_t i = 0; i < n; ++i) s += static_cast<char>("quarrix\n"[i % 8] + i / 977);
  return s;
}

TEST_F(UnzipTest, UnzipAcceptsAndExtractsEveryKind) {
  struct Case {
    const char* what;
    std::vector<FileSpec> files;
    WriteOptions opts;
  };
  // FileSpec fields in order: name, data, method, data_descriptor, descriptor_signature; the last
  // case's comment of 70,000 bytes is longer than the end record can hold.
  std::vector<Case> cases = {
      {"empty archive", {}, {}},
      {"stored and deflated",
       {{"a.txt", "hello", 0}, {"b/c.stl", Sample(100000), 8}}, {}},
      {"directories", {{"d/", ""}, {"d/e/", ""}, {"d/e/f", "x"}}, {}},
      {"descriptors",
       {{"s", Sample(300), 0, true}, {"z", Sample(5000), 8, true, false}}, {}},
      {"zip64 forced",
       {{"a", Sample(2000), 8, false}, {"d/", ""}, {"b", "bb", 0, true}},
       Zip64()},
      {"long comment", {{"a", "x"}}, {false, std::string(70000, 'c')}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string file = Save(WriteArchive(c.files, c.opts));
    // -t tests every entry's data and CRC, -q keeps it quiet, and 2>&1 puts unzip's errors into
    // the captured text.
    auto [status, out] = RunCommand("unzip -tq " + file + " 2>&1");
    // unzip warns (status 1) about an archive without entries.
    EXPECT_EQ(status, c.files.empty() ? 1 : 0) << out;
    for (const FileSpec& f : c.files) {
      // Directory entries carry no data to extract.
      if (f.name.back() == '/') continue;
      // -p writes the entry's data to standard output, which is compared byte for byte.
      auto [st, data] = RunCommand("unzip -p " + file + " " + f.name);
      EXPECT_EQ(st, 0);
      EXPECT_EQ(data, f.data) << f.name;
    }
  }
}

TEST(WriterTest, LayoutPointsAtRecordsAndOutputIsDeterministic) {
  std::vector<FileSpec> files = {{"a", Sample(3000)}, {"b", "x", 0, true}};
  ArchiveLayout lay;
  std::string zip = WriteArchive(files, Zip64(), &lay);
  // A second write of the same input must give identical bytes.
  EXPECT_EQ(zip, WriteArchive(files, Zip64()));
  auto sig = [&](int64_t off) { return format::Le32(zip.data() + off); };
  ASSERT_EQ(lay.entries.size(), 2u);
  for (const EntryLayout& e : lay.entries) {
    EXPECT_EQ(sig(e.local_header), format::kLocalHeaderSig);
    EXPECT_EQ(sig(e.central_header), format::kCentralHeaderSig);
  }
  EXPECT_EQ(lay.entries[0].descriptor, -1);
  EXPECT_EQ(sig(lay.entries[1].descriptor), format::kDescriptorSig);
  // The descriptor of a ZIP64 entry is signature, CRC and two 8-byte sizes, and the central
  // directory starts right after it.
  EXPECT_EQ(lay.entries[1].descriptor + 4 + 4 + 16, lay.central_directory);
  EXPECT_EQ(sig(lay.zip64_end), format::kZip64EndSig);
  EXPECT_EQ(sig(lay.zip64_locator), format::kZip64LocatorSig);
  EXPECT_EQ(sig(lay.end_record), format::kEndSig);
  // Without a comment the end record has its fixed length and ends the file.
  EXPECT_EQ(lay.end_record + format::kEndLen, static_cast<int64_t>(zip.size()));
}

}  // namespace
}  // namespace quarrix::zip
