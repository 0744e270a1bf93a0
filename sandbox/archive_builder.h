// The result archive of a job: which files it holds and the ZIP bytes, with
// the deliberate damage that fault tests ask for.
#ifndef QX_SANDBOX_ARCHIVE_BUILDER_H_
#define QX_SANDBOX_ARCHIVE_BUILDER_H_

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "sandbox/export_request.h"
#include "zip/writer.h"

namespace sandbox {

// The files of a job's result, main file first: "<id>.<format>" with the
// terrain and every building, and with separate_files one file per
// building, "buildings/building_001.<format>" and on. Formats other than
// stl carry the same STL bytes.
std::vector<quarrix::zip::FileSpec> ResultFiles(const std::string& id,
                                                const ExportRequest& req);

// The same files as they would be after the job was run again: the main
// file differs (its header says so), the rest is unchanged.
std::vector<quarrix::zip::FileSpec> RerunFiles(const std::string& id,
                                               const ExportRequest& req);

struct ArchiveDamage {
  bool corrupt_crc = false;   // the main file's recorded CRC-32 is wrong
  std::string hostile_entry;  // an extra entry of this name, e.g. "../x.stl"
};

struct BuiltArchive {
  std::string bytes;
  std::map<std::string, int64_t> content;  // every file name with its size
};

BuiltArchive BuildArchive(std::vector<quarrix::zip::FileSpec> files,
                          const ArchiveDamage& damage = {});

}  // namespace sandbox

#endif  // QX_SANDBOX_ARCHIVE_BUILDER_H_
