// Copying result files out of a job's archive on the download host. The
// archive is never fetched whole: a range reader serves the ZIP reader its
// tail, its central directory and the wanted entries.
#include <algorithm>
#include <array>
#include <cstdint>
#include <new>

#include "base/strings.h"
#include "quarrix/export_job.h"
#include "quarrix/http.h"
#include "local/file_batch.h"
#include "local/local_file.h"
#include "quarrix/rangehttp.h"
#include "resume/resuming_reader.h"
#include "zip/archive.h"

namespace quarrix {
namespace {

struct OpenZip {
  std::shared_ptr<zip::Archive> archive;
  std::shared_ptr<rangehttp::HttpReadSeeker> reader;
};

// The first reply is abandoned once the archive's end has been found, so
// the range requests need a connection of their own: its handshake runs
// while the first reply is on its way.
std::shared_ptr<http::RoundTripper> ArchiveTransport(const DownloadOptions& opts) {
  http::TransportOptions t = opts.transport.value_or(http::TransportOptions{});
  t.spare_connection = true;
  return http::NewTransport(t);
}

// Fetches the archive's headers with a plain GET through a client of its
// own (the download host never sees the API token) and opens the archive
// over a range reader.
Result<OpenZip> openZipSeek(const ExportJob& job, const DownloadOptions& opts) try {
  auto req = http::NewRequest("GET", job.Download_url.String());
  if (!req) return std::unexpected(req.error());
  req->ctx = opts.ctx;
  auto client = opts.client ? opts.client : std::make_shared<http::Client>(ArchiveTransport(opts));
  auto res = client->Do(*req);
  if (!res) return std::unexpected(res.error());
  if ((*res)->status_code != 200) {
    int code = (*res)->status_code;
    (void)(*res)->body->Close();
    return Fail("unexpected status code: " + std::to_string(code));
  }
  int64_t size = (*res)->content_length;
  auto src = NewArchiveSource(std::move(*res), client, opts);
  auto archive = zip::Archive::Open(src.source, size);
  // The first body has served its purpose; entries are read from new
  // streams, the first of which is a backward move in any case.
  (void)src.reader->Close();
  if (!archive) return std::unexpected(archive.error());
  return OpenZip{std::move(*archive), std::move(src.reader)};
} catch (const std::bad_alloc&) {
  // The directory is bounded, but the bound may still be more than the
  // machine has to give.
  return Fail("out of memory while opening the archive of export job " + base::Quote(job.Id));
}

// Copies `entry` into `file`, reporting progress and heeding `opts.ctx`.
Status CopyEntry(ReadCloser& entry, local::NewFile& file, std::string_view name, int64_t size,
                 const DownloadOptions& opts, int64_t& written) {
  std::array<char, 64 * 1024> buf;
  DownloadProgress p{name, 0, size};
  for (;;) {
    if (auto st = opts.ctx.Err(); !st) return st;
    auto n = entry.Read(buf);
    if (!n) return std::unexpected(n.error());
    if (*n == 0) return Ok();
    if (auto st = file.Append(std::string_view(buf.data(), *n)); !st) return st;
    p.written += static_cast<int64_t>(*n);
    written = p.written;
    if (opts.progress) opts.progress(p);
  }
}

Error CouldNotDownload(std::string_view name, const Error& cause) {
  return Error::Wrap("could not download file " + std::string(name) + ": " + cause.message(), cause);
}

// Copies the entry `name` into a new file for `target` and adds it, complete
// and verified, to `batch`, which names it with the rest of its batch.
Status downloadFileFromZip(zip::Archive& archive, std::string_view name, const std::string& target,
                           const DownloadOptions& opts, local::FileBatch& batch) {
  int64_t written = 0;
  auto file = [&]() -> Result<std::unique_ptr<local::NewFile>> {
    auto entry = archive.OpenEntry(name);
    if (!entry) return std::unexpected(entry.error());
    auto file = batch.Start(target);
    if (!file) return file;
    auto size = archive.UncompressedSize(name);
    int64_t shown = size && *size <= INT64_MAX ? static_cast<int64_t>(*size) : -1;
    auto copied = CopyEntry(**entry, **file, name, shown, opts, written);
    (void)(*entry)->Close();
    if (!copied) return std::unexpected(copied.error());  // the file goes unnamed
    return file;
  }();
  if (!file) return Fail(CouldNotDownload(name, file.error()));
  // A full batch is published here; its errors name their own file.
  return batch.Add(std::string(name), std::move(*file), written);
}

// Opens the job's archive, lets `copy` take files out of it, and releases
// the archive and its stream. Success is reported only once every file is
// named and on disk. After a failure (an interruption included) the
// complete files of the open batch are published all the same, and the
// file being written is discarded; a failure to publish them came first in
// the order of the files and is the one reported.
template <class CopyFn>
Status CopyFromArchive(const ExportJob& job, const DownloadOptions& opts, CopyFn copy) {
  local::FileBatch batch(local::DefaultFileSystem(), CouldNotDownload);
  Status copied = [&]() -> Status {
    auto zip = openZipSeek(job, opts);
    if (!zip) return std::unexpected(zip.error());
    return copy(*zip->archive, batch);
  }();
  Status published = batch.Publish();
  return published ? copied : published;
}

// The listed names in the order their entries lie in the archive, so that
// consecutive entries are read from one stream. Names the archive cannot
// place come first: they fail before anything is written.
std::vector<std::string> ArchiveOrder(const ExportJob& job, const zip::Archive& archive) {
  std::vector<std::pair<int64_t, std::string>> order;
  for (const auto& [name, _] : job.Download_content) {
    order.emplace_back(archive.LocalHeaderOffset(name).value_or(-1), name);
  }
  std::stable_sort(order.begin(), order.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<std::string> names;
  for (auto& [_, name] : order) names.push_back(std::move(name));
  return names;
}

}  // namespace

void RemovePartialDownloads() noexcept { local::RemoveHiddenFiles(); }

quarrix::Status ExportJob::Download(std::string_view dir, const DownloadOptions& opts) const {
  // The job's folder must be one folder inside `dir`.
  if (!ValidJobId(Id)) return Fail(InvalidJobId(Id));
  auto copy = [&](zip::Archive& archive, local::FileBatch& batch) -> quarrix::Status {
    for (const auto& name : ArchiveOrder(*this, archive)) {
      std::string target = local::JoinPath({dir, Id, name});
      if (auto st = downloadFileFromZip(archive, name, target, opts, batch); !st) return st;
    }
    return Ok();
  };
  return CopyFromArchive(*this, opts, copy);
}

quarrix::Status ExportJob::DownloadFile(std::string_view name, std::string_view path,
                                        const DownloadOptions& opts) const {
  auto copy = [&](zip::Archive& archive, local::FileBatch& batch) -> quarrix::Status {
    return downloadFileFromZip(archive, name, std::string(path), opts, batch);
  };
  return CopyFromArchive(*this, opts, copy);
}

Result<std::unique_ptr<ReadCloser>> ExportJob::ReadFile(std::string_view name,
                                                       const DownloadOptions& opts) const {
  if (!Download_content.contains(std::string(name))) {
    return Fail("file " + std::string(name) + " not found in export job");
  }
  auto zip = openZipSeek(*this, opts);
  if (!zip) return std::unexpected(zip.error());
  // The entry stream keeps the archive, and through it the range reader,
  // alive until the caller releases it.
  return zip->archive->OpenEntry(name);
}

}  // namespace quarrix
