/*
 * Checks the sandbox archives. Every listed file reads back through the project's ZIP reader with
 * its exact bytes and as valid STL. The same request gives the same archive, and format and
 * separate_files shape the names. Each kind of damage shows where the tests expect it.
 */
#include "sandbox/archive_builder.h"

#include <gtest/gtest.h>

#include "quarrix/io.h"
#include "sandbox/serve_content.h"
#include "sandbox/stl.h"
#include "zip/archive.h"

namespace sandbox {
namespace {

// A 300 by 300 area with buildings, terrain and separate_files, so that the result holds several
// files.
ExportRequest Demo() {
  auto r = ParseExportRequest(
      R"({"center":[13.4,52.52],"size":[300,300],"include":["buildings","terrain"],"separate_files":true})");
  EXPECT_TRUE(r.has_value());
  return *r;
}

// Gathers everything copied into it, in order.
class StringWriter : public quarrix::Writer {
 public:
  quarrix::Status Write(std::string_view data) override {
    out += data;
    return quarrix::Ok();
  }
  std::string out;
};

// Reads one entry back with the project's ZIP reader.
quarrix::Result<std::string> ReadEntry(const std::string& archive, const std::string& name) {
  auto bytes = std::make_shared<const std::string>(archive);
  QUARRIX_ASSIGN_OR_RETURN(auto zip, quarrix::zip::Archive::Open(StringContent(bytes), static_cast<int64_t>(bytes->size())));
  QUARRIX_ASSIGN_OR_RETURN(auto entry, zip->OpenEntry(name));
  StringWriter w;
  QUARRIX_RETURN_IF_ERROR(quarrix::Copy(w, *entry));
  return w.out;
}

TEST(ArchiveBuilder, ListsAndHoldsValidModels) {
  auto files = ResultFiles("job-7", Demo());
  BuiltArchive a = BuildArchive(files);
  ASSERT_GT(files.size(), 2u);
  EXPECT_EQ(files[0].name, "job-7.stl");
  EXPECT_EQ(files[1].name, "buildings/building_001.stl");
  EXPECT_EQ(a.content.size(), files.size());
  for (const auto& f : files) {
    SCOPED_TRACE(f.name);
    // Asserted first: operator[] on a missing name would insert it with size 0.
    ASSERT_TRUE(a.content.contains(f.name));
    EXPECT_EQ(a.content[f.name], static_cast<int64_t>(f.data.size()));
    auto read = ReadEntry(a.bytes, f.name);
    ASSERT_TRUE(read.has_value()) << read.error().message();
    EXPECT_EQ(*read, f.data);
    auto n = CheckStl(*read);
    EXPECT_TRUE(n.has_value()) << n.error().message();
  }
}

TEST(ArchiveBuilder, SameRequestSameBytes) {
  ExportRequest r = Demo();
  EXPECT_EQ(BuildArchive(ResultFiles("job-1", r)).bytes, BuildArchive(ResultFiles("job-1", r)).bytes);
  ExportRequest moved = r;
  // Moving the area's first coordinate from 13.4 to 13.41 must change the main file.
  moved.area = AreaAround(13.41, 52.52, 300, 300);
  EXPECT_NE(ResultFiles("job-1", moved)[0].data, ResultFiles("job-1", r)[0].data);
  // A rerun changes the main file only, keeping its size.
  auto again = RerunFiles("job-1", r);
  auto first = ResultFiles("job-1", r);
  EXPECT_NE(again[0].data, first[0].data);
  EXPECT_EQ(again[0].data.size(), first[0].data.size());
  // The building files stay as they were.
  EXPECT_EQ(again[1].data, first[1].data);
}

TEST(ArchiveBuilder, FormatAndSeparateFilesShapeTheNames) {
  ExportRequest r = Demo();
  r.format = "3mf";
  r.separate_files = false;
  auto files = ResultFiles("x", r);
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0].name, "x.3mf");
  // A 3mf format still carries STL bytes, and without separate_files only the main file remains.
  EXPECT_TRUE(CheckStl(files[0].data).has_value());
}

TEST(ArchiveBuilder, Damage) {
  auto files = ResultFiles("job-1", Demo());
  BuiltArchive a = BuildArchive(files, {.corrupt_crc = true});
  // The CRC copies agree with each other, so the error comes from the check at the entry's end.
  auto main = ReadEntry(a.bytes, "job-1.stl");
  ASSERT_FALSE(main.has_value());
  EXPECT_EQ(main.error().message(), "zip: checksum error");
  // Only the first entry is damaged.
  EXPECT_TRUE(ReadEntry(a.bytes, "buildings/building_001.stl").has_value());

  BuiltArchive h = BuildArchive(files, {.hostile_entry = "../evil.stl"});
  EXPECT_TRUE(h.content.contains("../evil.stl"));
  // The hostile entry is listed with the rest.
  EXPECT_EQ(h.content.size(), files.size() + 1);
}

}  // namespace
}  // namespace sandbox
