// Copying entries of an open archive into new files of a batch, on the
// calling thread.
#ifndef QX_QUARRIX_ENTRY_COPY_H_
#define QX_QUARRIX_ENTRY_COPY_H_

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "local/file_batch.h"
#include "quarrix/archive_source.h"
#include "quarrix/download.h"

namespace quarrix {

// The path a listed name is written to.
using TargetFn = std::function<std::string(const std::string& name)>;

// "could not download file NAME: " and the cause's message, wrapping it.
Error CouldNotDownload(std::string_view name, const Error& cause);

// The listed names in the order their entries lie in the archive, so that
// consecutive entries are read from one stream. Names the archive cannot
// place come first: they fail before anything is written.
std::vector<std::string> ArchiveOrder(const ExportJob& job, const zip::Archive& archive);

// Where the reads for each of `names` (in archive order) stop at the
// latest: entries that follow each other with at most a short gap are read
// from one stream, which is wanted up to the end of the last of them. -1
// for names the archive cannot place.
std::vector<int64_t> ReadEnds(const zip::Archive& archive, std::span<const std::string> names);

// Copies the entries `names` (in archive order) to the targets `target`
// gives them, telling the range reader where each stream's reads stop;
// each file is added, complete and verified, to `batch`, which names it
// with the rest of its batch.
Status CopyEntries(OpenZip& zip, const std::vector<std::string>& names, const TargetFn& target,
                   const DownloadOptions& opts, local::FileBatch& batch);

}  // namespace quarrix

#endif  // QX_QUARRIX_ENTRY_COPY_H_
