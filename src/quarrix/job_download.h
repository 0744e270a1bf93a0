// The downloads of a job's files under an environment handed in: what
// ExportJob::Download, DownloadFile and ReadFile do once they have built
// theirs from their options. Tests call these with an environment of their
// own (a recording file system, a fake clock).
#ifndef QX_QUARRIX_JOB_DOWNLOAD_H_
#define QX_QUARRIX_JOB_DOWNLOAD_H_

#include <memory>
#include <string_view>

#include "local/file_system.h"
#include "quarrix/download.h"
#include "quarrix/env.h"
#include "quarrix/export_job.h"

namespace quarrix {

// The environment of a download: the clock of opts.clock (SystemClock() when
// null), the system's time of day, the file system ResultFileSystem(naming)
// gives, and transports over libcurl on that clock, or opts.transport for
// every one when it is set.
Env DownloadEnv(const DownloadOptions& opts, const DownloadNaming& naming = {});

// The POSIX file system, whose hidden names start with naming.hidden_prefix;
// with `unnamed` false it never writes a file without a name (for tests of
// the hidden-name way).
std::shared_ptr<local::FileSystem> ResultFileSystem(const DownloadNaming& naming, bool unnamed = true);

// ExportJob::Download, DownloadFile and ReadFile, reading time, files and
// the network from `env` alone.
Status DownloadAll(const ExportJob& job, std::string_view dir, const DownloadOptions& opts, const Env& env);
Status DownloadOne(const ExportJob& job, std::string_view name, std::string_view path, const DownloadOptions& opts,
                   const Env& env);
Result<std::unique_ptr<ReadCloser>> OpenJobFile(const ExportJob& job, std::string_view name,
                                               const DownloadOptions& opts, const Env& env);

}  // namespace quarrix

#endif  // QX_QUARRIX_JOB_DOWNLOAD_H_
