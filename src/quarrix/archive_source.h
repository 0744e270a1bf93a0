// Opening a job's result archive on the download host. The archive is never
// fetched whole: a range reader serves the ZIP reader its tail, its central
// directory and the wanted entries.
#ifndef QX_QUARRIX_ARCHIVE_SOURCE_H_
#define QX_QUARRIX_ARCHIVE_SOURCE_H_

#include <memory>

#include "quarrix/download.h"
#include "quarrix/env.h"
#include "quarrix/export_job.h"
#include "quarrix/rangehttp.h"
#include "zip/archive.h"

namespace quarrix {

// An open archive and the range reader under it.
struct OpenZip {
  std::shared_ptr<zip::Archive> archive;
  std::shared_ptr<rangehttp::HttpReadSeeker> reader;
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
