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

// ExportJob::Download, DownloadFile and ReadFile, reading time, files and
// the network from `env` alone.
Status DownloadAll(const ExportJob& job, std::string_view dir, const DownloadOptions& opts, const Env& env);
Status DownloadOne(const ExportJob& job, std::string_view name, std::string_view path, const DownloadOptions& opts,
                   const Env& env);
Result<std::unique_ptr<ReadCloser>> OpenJobFile(const ExportJob& job, std::string_view name,
                                               const DownloadOptions& opts, const Env& env);

}  // namespace quarrix

#endif  // QX_QUARRIX_JOB_DOWNLOAD_H_
