// Opening a job's result archive on the download host. The archive is never
// fetched whole: a range reader serves the ZIP reader its tail, its central
// directory and the wanted entries.
#ifndef QX_QUARRIX_ARCHIVE_SOURCE_H_
#define QX_QUARRIX_ARCHIVE_SOURCE_H_

#include <functional>
#include <memory>

#include "quarrix/download.h"
#include "quarrix/env.h"
#include "quarrix/export_job.h"
#include "quarrix/rangehttp.h"
#include "zip/archive.h"

namespace quarrix {

// A stream of the archive: a range reader, and the source that the ZIP
// reader reads through it (the reader, with failed reads tried again).
struct ArchiveStream {
  std::shared_ptr<rangehttp::HttpReadSeeker> reader;
  std::shared_ptr<ReaderAt> source;
};

// An open archive and the range reader under it.
struct OpenZip {
  std::shared_ptr<zip::Archive> archive;
  std::shared_ptr<rangehttp::HttpReadSeeker> reader;
  // A second stream of the same archive, for reading two of its parts at
  // once: its range requests are the reader's (the same client, the same
  // If-Range and ETag checks) under the context given, which ends its
  // reading alone, retried and reported as the first stream's are; nothing
  // is sent until it is read. Made for the thread that reads it; the
  // archive serves it with zip::Archive::OpenEntry(name, source).
  std::function<ArchiveStream(const Context& ctx)> another_stream;
};

// Fetches the archive's headers with a plain GET and opens the archive over
// a range reader, through a transport of env.new_transport; failed reads
// are tried again as opts.retry says, pausing on env.clock. The requests go
// without credentials: the download host never sees the API token,
// whichever transport serves. A first reply other than 200 fails with
// "unexpected status code: N".
Result<OpenZip> openZipSeek(const ExportJob& job, const DownloadOptions& opts, const Env& env);

}  // namespace quarrix

#endif  // QX_QUARRIX_ARCHIVE_SOURCE_H_
