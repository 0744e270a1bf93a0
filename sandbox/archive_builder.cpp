/*
 * Builds the sandbox's job results. Files turns a request into STL files through BuildModel, the
 * main file holding the terrain and every building. BuildArchive zips them, records each file's
 * size, and applies any damage asked for after writing, using the offsets that WriteArchive
 * reports in its layout.
 */
#include "sandbox/archive_builder.h"

#include <cstdio>

#include "sandbox/model.h"

namespace sandbox {
namespace {

using quarrix::zip::FileSpec;

std::vector<FileSpec> Files(const std::string& id, const ExportRequest& req,
                            const std::string& note) {
  Model model = BuildModel(req);
  Mesh main = model.terrain;
  for (const Mesh& b : model.buildings) AppendMesh(main, b);
  std::string ext = "." + req.format;
  std::vector<FileSpec> files;
  files.push_back({id + ext, EncodeStl(main, "quarrix sandbox export " + id + note)});
  if (req.separate_files) {
    for (size_t i = 0; i < model.buildings.size(); ++i) {
      char name[64];
      // At least three digits: building 1 is building_001, building 1000 is building_1000.
      std::snprintf(name, sizeof name, "buildings/building_%03zu", i + 1);
      files.push_back({name + ext, EncodeStl(model.buildings[i], std::string("quarrix sandbox ") + name)});
    }
  }
  return files;
}

// Little-endian, as ZIP stores its numbers.
void Put32(std::string& bytes, int64_t at, uint32_t v) {
  for (int k = 0; k < 4; ++k) bytes[at + k] = static_cast<char>(v >> (8 * k));
}

uint32_t Get32(const std::string& bytes, int64_t at) {
  uint32_t v = 0;
  for (int k = 0; k < 4; ++k) v |= uint32_t(static_cast<unsigned char>(bytes[at + k])) << (8 * k);
  return v;
}

// Rewrites every copy of the first entry's CRC-32 so that the headers agree
// with each other but not with the data: only the check at the entry's end
// can notice.
void CorruptFirstCrc(std::string& bytes, const quarrix::zip::ArchiveLayout& layout,
                     const FileSpec& spec) {
  const auto& e = layout.entries.front();
  // In ZIP the CRC-32 lies 16 bytes into a central header and 14 into a local one; the XOR gives
  // every copy the same value, which differs from the true one.
  int64_t central = e.central_header + 16;
  uint32_t wrong = Get32(bytes, central) ^ 0x5a5a5a5au;
  Put32(bytes, central, wrong);
  if (!spec.data_descriptor) Put32(bytes, e.local_header + 14, wrong);
  if (e.descriptor >= 0) {
    // A data descriptor's CRC follows its optional 4-byte signature.
    Put32(bytes, e.descriptor + (spec.descriptor_signature ? 4 : 0), wrong);
  }
}

}  // namespace

std::vector<FileSpec> ResultFiles(const std::string& id, const ExportRequest& req) {
  return Files(id, req, "");
}

std::vector<FileSpec> RerunFiles(const std::string& id, const ExportRequest& req) {
  return Files(id, req, " (run again)");
}

BuiltArchive BuildArchive(std::vector<FileSpec> files, const ArchiveDamage& damage) {
  if (!damage.hostile_entry.empty()) {
    // Appended last, so files.front() stays the main file that corrupt_crc damages.
    files.push_back({damage.hostile_entry,
                     EncodeStl(BoxSolid({0, 0, 0}, {1, 1, 1}), "quarrix sandbox")});
  }
  BuiltArchive out;
  for (const FileSpec& f : files) {
    // Keyed by name: a repeated name keeps the later size.
    out.content[f.name] = static_cast<int64_t>(f.data.size());
  }
  quarrix::zip::ArchiveLayout layout;
  out.bytes = quarrix::zip::WriteArchive(files, {}, &layout);
  if (damage.corrupt_crc && !files.empty()) CorruptFirstCrc(out.bytes, layout, files.front());
  return out;
}

}  // namespace sandbox
