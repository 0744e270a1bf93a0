// The downloads of a job's files: the environment they run in, and the
// archive opened, its entries copied and the files published in batches.
#include <string>

#include "local/file_batch.h"
#include "local/hidden_registry.h"
#include "local/paths.h"
#include "quarrix/archive_source.h"
#include "quarrix/entry_copy.h"
#include "quarrix/entry_pipeline.h"
#include "quarrix/export_job.h"
#include "quarrix/job_download.h"

namespace quarrix {

// ErrChecksum and ErrAlreadyExists are defined once, where they are raised:
// in zip/errors.cpp and local/errors.cpp.

namespace {

// Opens the job's archive, lets `copy` take files out of it, and releases
// the archive and its stream. Success is reported only once every file is
// named and on disk. After a failure (an interruption included) the
// complete files of the open batch are published all the same, and the
// file being written is discarded; a failure to publish them came first in
// the order of the files and is the one reported.
// Files below `root` (the folder the caller named, empty for a file's own)
// are made relative to it, held open from the first file on.
template <class CopyFn>
Status CopyFromArchive(const ExportJob& job, const DownloadOptions& opts, const Env& env, const std::string& root,
                       CopyFn copy) {
  local::FileBatch batch(*env.files, root, CouldNotDownload);
  Status copied = [&]() -> Status {
    QUARRIX_ASSIGN_OR_RETURN(auto zip, openZipSeek(job, opts, env));
    return copy(zip, batch);
  }();
  Status published = batch.Publish();
  return published ? copied : published;
}

}  // namespace

void RemovePartialDownloads() noexcept { local::RemoveHiddenFiles(); }

Status DownloadAll(const ExportJob& job, std::string_view dir, const DownloadOptions& opts, const Env& env) {
  // The job's folder must be one folder inside `dir`.
  if (!ValidJobId(job.Id)) return Fail(InvalidJobId(job.Id));
  auto target = [&](const std::string& name) { return local::JoinPath({dir, job.Id, name}); };
  // Files are made below the folder the caller named, held open.
  std::string joined = local::JoinPath({dir});
  const std::string root = joined.empty() ? "." : joined;
  if (job.Download_content.size() < 2) {
    auto copy = [&](OpenZip& zip, local::FileBatch& batch) -> Status {
      return CopyEntries(zip, ArchiveOrder(job, *zip.archive), target, opts, batch);
    };
    return CopyFromArchive(job, opts, env, root, copy);
  }
  // The requests carry a context of the download's own, which a failure of
  // the writing ends; retry notices reach the caller through `route`.
  CancelSource stop(opts.ctx);
  NoticeRoute route{opts.retrying};
  DownloadOptions own = opts;
  own.ctx = stop.context();
  own.retrying = [&route](const DownloadRetry& n) { route.Tell(n); };
  auto copy = [&](OpenZip& zip, local::FileBatch& batch) -> Status {
    return CopyEntriesAlongside(zip, ArchiveOrder(job, *zip.archive), target, own, route, stop, batch);
  };
  return CopyFromArchive(job, own, env, root, copy);
}

Status DownloadOne(const ExportJob& job, std::string_view name, std::string_view path, const DownloadOptions& opts,
                   const Env& env) {
  auto copy = [&](OpenZip& zip, local::FileBatch& batch) -> Status {
    auto target = [&](const std::string&) { return std::string(path); };
    return CopyEntries(zip, {std::string(name)}, target, opts, batch);
  };
  return CopyFromArchive(job, opts, env, "", copy);
}

Result<std::unique_ptr<ReadCloser>> OpenJobFile(const ExportJob& job, std::string_view name,
                                               const DownloadOptions& opts, const Env& env) {
  if (!job.Download_content.contains(std::string(name))) {
    return Fail(ErrorCode::kNotFound, "file " + std::string(name) + " not found in export job");
  }
  QUARRIX_ASSIGN_OR_RETURN(auto zip, openZipSeek(job, opts, env));
  zip.reader->WillReadUpTo(ReadEnds(*zip.archive, std::vector<std::string>{std::string(name)}).front());
  // The entry stream keeps the archive, and through it the range reader,
  // alive until the caller releases it.
  return zip.archive->OpenEntry(name);
}

quarrix::Status ExportJob::Download(std::string_view dir, const DownloadOptions& opts) const {
  return Download(dir, opts, {});
}

quarrix::Status ExportJob::Download(std::string_view dir, const DownloadOptions& opts,
                                    const DownloadNaming& naming) const {
  return DownloadAll(*this, dir, opts, DownloadEnv(opts, naming));
}

quarrix::Status ExportJob::DownloadFile(std::string_view name, std::string_view path,
                                        const DownloadOptions& opts) const {
  return DownloadFile(name, path, opts, {});
}

quarrix::Status ExportJob::DownloadFile(std::string_view name, std::string_view path, const DownloadOptions& opts,
                                        const DownloadNaming& naming) const {
  return DownloadOne(*this, name, path, opts, DownloadEnv(opts, naming));
}

Result<std::unique_ptr<ReadCloser>> ExportJob::ReadFile(std::string_view name,
                                                       const DownloadOptions& opts) const {
  return OpenJobFile(*this, name, opts, DownloadEnv(opts));
}

}  // namespace quarrix
