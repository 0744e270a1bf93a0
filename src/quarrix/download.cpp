// Copying result files out of a job's archive on the download host. The
// archive is never fetched whole: a range reader serves the ZIP reader its
// tail, its central directory and the wanted entries.
#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <new>
#include <span>
#include <system_error>
#include <thread>

#include "base/strings.h"
#include "local/file_batch.h"
#include "local/hidden_registry.h"
#include "local/paths.h"
#include "local/posix_file_system.h"
#include "quarrix/download.h"
#include "quarrix/export_job.h"
#include "quarrix/http.h"
#include "quarrix/piece_queue.h"
#include "quarrix/rangehttp.h"
#include "retry/resuming_reader.h"
#include "zip/archive.h"
#include "zip/errors.h"

namespace quarrix {

// ErrChecksum and ErrAlreadyExists are defined once, where they are raised:
// in zip/errors.cpp and local/errors.cpp.

// The file system downloads write to; tests swap in another (nullptr
// restores it). Returns the previous one.
local::FileSystem* SetDownloadFileSystem(local::FileSystem* fs);

namespace {

std::atomic<local::FileSystem*> g_download_fs{nullptr};

local::FileSystem& DownloadFileSystem() {
  static const auto posix = local::NewPosixFileSystem({.hidden_prefix = ".qrx-"});
  local::FileSystem* fs = g_download_fs.load();
  return fs != nullptr ? *fs : *posix;
}

struct OpenZip {
  std::shared_ptr<zip::Archive> archive;
  std::shared_ptr<rangehttp::HttpReadSeeker> reader;
};

// The transport of one download. One of its own abandons the first reply
// once the archive's end has been found, so over HTTP/1.1 the range
// requests need a connection of their own: its handshake runs while the
// first reply is on its way. A host that speaks HTTP/2 serves them all on
// the first connection instead.
std::shared_ptr<http::RoundTripper> ArchiveTransport(const DownloadOptions& opts) {
  if (opts.transport) return opts.transport;
  http::TransportOptions t;
  t.spare_connection = true;
  t.http2 = true;
  return http::NewTransport(t);
}

// A range reader over `first` (the reply to the archive's plain GET), whose
// range requests go out through `client`, and the resuming reader in front
// of it.
struct ArchiveSource {
  std::shared_ptr<rangehttp::HttpReadSeeker> reader;
  std::shared_ptr<ReaderAt> source;
};
ArchiveSource NewArchiveSource(std::unique_ptr<http::Response> first, std::shared_ptr<http::Client> client,
                               const DownloadOptions& opts) {
  std::shared_ptr<rangehttp::HttpReadSeeker> reader =
      rangehttp::NewHttpReadSeeker(std::move(first), std::move(client));
  auto source = std::make_shared<retry::ResumingReader>(
      reader, retry::Options{opts.retry, opts.ctx, opts.clock, opts.retrying});
  return {std::move(reader), std::move(source)};
}

// Fetches the archive's headers with a plain GET and opens the archive over
// a range reader. The request goes without credentials, and so do the range
// requests copied from it: the download host never sees the API token,
// whichever transport serves.
Result<OpenZip> openZipSeek(const ExportJob& job, const DownloadOptions& opts) try {
  auto req = http::NewRequest("GET", job.Download_url.String());
  if (!req) return std::unexpected(req.error());
  req->ctx = opts.ctx;
  req->credentials = false;
  auto client = std::make_shared<http::Client>(ArchiveTransport(opts));
  auto res = client->Do(*req);
  if (!res) return std::unexpected(res.error());
  if ((*res)->status_code != 200) {
    int code = (*res)->status_code;
    (void)(*res)->body->Close();
    return Fail(http::CodeOfStatus(code), "unexpected status code: " + std::to_string(code));
  }
  int64_t size = (*res)->content_length;
  auto src = NewArchiveSource(std::move(*res), std::move(client), opts);
  auto archive = zip::Archive::Open(src.source, size);
  // The first body has served its purpose; entries are read from new
  // streams, the first of which is a backward move in any case.
  (void)src.reader->Close();
  if (!archive) return std::unexpected(archive.error());
  return OpenZip{std::move(*archive), std::move(src.reader)};
} catch (const std::bad_alloc&) {
  // The directory is bounded, but the bound may still be more than the
  // machine has to give.
  return Fail(ErrorCode::kResourceExhausted, "out of memory while opening the archive of export job " + base::Quote(job.Id));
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
// Files below `root` (the folder the caller named, empty for a file's own)
// are made relative to it, held open from the first file on.
template <class CopyFn>
Status CopyFromArchive(const ExportJob& job, const DownloadOptions& opts, const std::string& root, CopyFn copy) {
  local::FileBatch batch(DownloadFileSystem(), root, CouldNotDownload);
  Status copied = [&]() -> Status {
    auto zip = openZipSeek(job, opts);
    if (!zip) return std::unexpected(zip.error());
    return copy(*zip, batch);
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

// Where the reads for each of `names` (in archive order) stop at the
// latest: entries that follow each other with at most a short gap are read
// from one stream, which is wanted up to the end of the last of them. -1
// for names the archive cannot place.
std::vector<int64_t> ReadEnds(const zip::Archive& archive, const std::vector<std::string>& names) {
  std::vector<int64_t> headers;
  for (const auto& name : names) {
    if (auto at = archive.LocalHeaderOffset(name)) headers.push_back(*at);
  }
  std::vector<int64_t> ends = archive.SpanEnds(headers);
  for (size_t i = ends.size(); i-- > 1;) {
    int64_t gap = headers[i] - ends[i - 1];
    if (gap >= 0 && gap <= rangehttp::shortSeekBytes) ends[i - 1] = ends[i];
  }
  std::vector<int64_t> out(names.size() - headers.size(), -1);  // the unplaced come first
  out.insert(out.end(), ends.begin(), ends.end());
  return out;
}

// Copies the entries `names` (in archive order) to the targets `target`
// gives them, telling the range reader where each stream's reads stop.
template <class TargetFn>
Status CopyEntries(OpenZip& zip, const std::vector<std::string>& names, TargetFn target,
                   const DownloadOptions& opts, local::FileBatch& batch) {
  std::vector<int64_t> ends = ReadEnds(*zip.archive, names);
  for (size_t i = 0; i < names.size(); ++i) {
    zip.reader->WillReadUpTo(ends[i]);
    if (auto st = downloadFileFromZip(*zip.archive, names[i], target(names[i]), opts, batch); !st) return st;
  }
  return Ok();
}

// Several entries are read, inflated and checked on a thread of their own
// while the calling thread writes them, so that both cores work. That thread
// uses the archive and its range reader alone until it ends; the calling
// thread keeps the files, their batch and every callback.

// Where the retry notices of a download go: to its caller, or while a
// reading thread runs, into the queue the caller takes them from.
struct NoticeRoute {
  std::function<void(const DownloadRetry&)> caller;
  PieceQueue* queue = nullptr;

  void Tell(const DownloadRetry& n) {
    if (queue) {
      Piece p;
      p.kind = Piece::Kind::kNotice;
      p.notice = n;
      (void)queue->Put(std::move(p));
    } else if (caller) {
      caller(n);
    }
  }
};

// Fills `buf` from `entry`; 0 at its end (checked by then).
Result<size_t> ReadChunk(ReadCloser& entry, std::span<char> buf) {
  size_t got = 0;
  while (got < buf.size()) {
    auto n = entry.Read(buf.subspan(got));
    if (!n) return n;
    if (*n == 0) break;
    got += *n;
  }
  return got;
}

// Reads one entry into `q`; false once the reading ends here.
bool ReadEntry(zip::Archive& archive, size_t i, const std::string& name, const Context& ctx, PieceQueue& q) {
  auto failed = [&](const Error& e) {
    Piece p;
    p.kind = Piece::Kind::kFailed;
    p.entry = i;
    p.error = e;
    (void)q.Put(std::move(p));
    return false;
  };
  auto entry = archive.OpenEntry(name);
  if (!entry) return failed(entry.error());
  auto size = archive.UncompressedSize(name);
  Piece opened;
  opened.kind = Piece::Kind::kOpened;
  opened.entry = i;
  opened.size = size && *size <= INT64_MAX ? static_cast<int64_t>(*size) : -1;
  bool more = q.Put(std::move(opened));
  while (more) {
    if (auto st = ctx.Err(); !st) return failed(st.error());
    auto buf = q.Buffer();
    if (!buf) break;
    auto n = ReadChunk(**entry, {buf.get(), PieceQueue::kChunk});
    if (!n) return failed(n.error());
    if (*n == 0) {
      q.Recycle(std::move(buf));
      break;
    }
    Piece data;
    data.entry = i;
    data.data = std::move(buf);
    data.len = *n;
    more = q.Put(std::move(data));
  }
  (void)(*entry)->Close();
  Piece end;
  end.kind = Piece::Kind::kEnd;
  end.entry = i;
  return more && q.Put(std::move(end));
}

// The reading thread's work: the entries `names` in archive order, each
// stream told where its reads stop.
void ReadEntries(OpenZip& zip, const std::vector<std::string>& names, const std::vector<int64_t>& ends,
                 const Context& ctx, PieceQueue& q) {
  for (size_t i = 0; i < names.size(); ++i) {
    try {
      zip.reader->WillReadUpTo(ends[i]);
      if (!ReadEntry(*zip.archive, i, names[i], ctx, q)) return;
    } catch (const std::bad_alloc&) {
      Piece p;
      p.kind = Piece::Kind::kFailed;
      p.entry = i;
      p.error = Error(ErrorCode::kResourceExhausted, "out of memory");
      (void)q.Put(std::move(p));
      return;
    }
  }
}

// ReadEntries, with the queue closed however it ends (the writing side
// takes an early close as a lack of memory).
void ReadEntriesThenClose(OpenZip& zip, const std::vector<std::string>& names, const std::vector<int64_t>& ends,
                          const Context& ctx, PieceQueue& q) {
  try {
    ReadEntries(zip, names, ends, ctx, q);
  } catch (const std::bad_alloc&) {
  }
  q.Close();
}

// The calling thread's part: the pieces of `q` written into files of
// `batch`, with progress and retry notices passed on. Stops at the first
// failure, whichever thread met it.
template <class TargetFn>
Status WriteEntries(const std::vector<std::string>& names, TargetFn target, const DownloadOptions& opts,
                    const NoticeRoute& route, local::FileBatch& batch, PieceQueue& q) {
  std::unique_ptr<local::NewFile> file;
  DownloadProgress p;
  for (size_t ended = 0; ended < names.size();) {
    std::optional<Piece> taken = q.Take();
    if (!taken) return Fail(CouldNotDownload(names[ended], Error(ErrorCode::kResourceExhausted, "out of memory")));
    Piece& piece = *taken;
    const std::string& name = names[piece.entry];
    switch (piece.kind) {
      case Piece::Kind::kNotice:
        if (route.caller) route.caller(*piece.notice);
        continue;
      case Piece::Kind::kFailed:
        return Fail(CouldNotDownload(name, *piece.error));
      case Piece::Kind::kOpened: {
        auto started = batch.Start(target(name));
        if (!started) return Fail(CouldNotDownload(name, started.error()));
        file = std::move(*started);
        p = DownloadProgress{name, 0, piece.size};
        continue;
      }
      case Piece::Kind::kData:
        if (auto st = opts.ctx.Err(); !st) return Fail(CouldNotDownload(name, st.error()));
        if (auto st = file->Append(std::string_view(piece.data.get(), piece.len)); !st) {
          return Fail(CouldNotDownload(name, st.error()));
        }
        q.Recycle(std::move(piece.data));
        p.written += static_cast<int64_t>(piece.len);
        if (opts.progress) opts.progress(p);
        continue;
      case Piece::Kind::kEnd:
        if (auto st = batch.Add(name, std::move(file), p.written); !st) return st;
        ++ended;
        continue;
    }
  }
  return Ok();
}

// Chunks in flight between the two threads (PieceQueue::kChunk each):
// 8 MiB, so that reading goes on while the writing thread waits for a
// batch's flush. Smaller chunks stay in the caches between the threads.
constexpr size_t kChunksInFlight = 128;

// As CopyEntries, with the reading on a second thread. `stop` is the
// source of the context the download's requests carry: a failure on this
// thread ends the other's reading at once through it.
template <class TargetFn>
Status CopyEntriesAlongside(OpenZip& zip, const std::vector<std::string>& names, TargetFn target,
                            const DownloadOptions& opts, NoticeRoute& route, CancelSource& stop,
                            local::FileBatch& batch) {
  if (names.size() < 2) return CopyEntries(zip, names, target, opts, batch);
  std::vector<int64_t> ends = ReadEnds(*zip.archive, names);
  PieceQueue q(kChunksInFlight);
  route.queue = &q;
  std::thread reader;
  try {
    reader = std::thread([&] { ReadEntriesThenClose(zip, names, ends, opts.ctx, q); });
  } catch (const std::system_error&) {
    route.queue = nullptr;  // no thread to be had: read here
    return CopyEntries(zip, names, target, opts, batch);
  }
  Status written = WriteEntries(names, target, opts, route, batch, q);
  if (!written) {
    stop.Cancel();
    q.Stop();
  }
  reader.join();
  route.queue = nullptr;
  return written;
}

}  // namespace

void RemovePartialDownloads() noexcept { local::RemoveHiddenFiles(); }

local::FileSystem* SetDownloadFileSystem(local::FileSystem* fs) { return g_download_fs.exchange(fs); }

quarrix::Status ExportJob::Download(std::string_view dir, const DownloadOptions& opts) const {
  // The job's folder must be one folder inside `dir`.
  if (!ValidJobId(Id)) return Fail(InvalidJobId(Id));
  auto target = [&](const std::string& name) { return local::JoinPath({dir, Id, name}); };
  // Files are made below the folder the caller named, held open.
  std::string joined = local::JoinPath({dir});
  const std::string root = joined.empty() ? "." : joined;
  if (Download_content.size() < 2) {
    auto copy = [&](OpenZip& zip, local::FileBatch& batch) -> quarrix::Status {
      return CopyEntries(zip, ArchiveOrder(*this, *zip.archive), target, opts, batch);
    };
    return CopyFromArchive(*this, opts, root, copy);
  }
  // The requests carry a context of the download's own, which a failure of
  // the writing ends; retry notices reach the caller through `route`.
  CancelSource stop(opts.ctx);
  NoticeRoute route{opts.retrying};
  DownloadOptions own = opts;
  own.ctx = stop.context();
  own.retrying = [&route](const DownloadRetry& n) { route.Tell(n); };
  auto copy = [&](OpenZip& zip, local::FileBatch& batch) -> quarrix::Status {
    return CopyEntriesAlongside(zip, ArchiveOrder(*this, *zip.archive), target, own, route, stop, batch);
  };
  return CopyFromArchive(*this, own, root, copy);
}

quarrix::Status ExportJob::DownloadFile(std::string_view name, std::string_view path,
                                        const DownloadOptions& opts) const {
  auto copy = [&](OpenZip& zip, local::FileBatch& batch) -> quarrix::Status {
    auto target = [&](const std::string&) { return std::string(path); };
    return CopyEntries(zip, {std::string(name)}, target, opts, batch);
  };
  return CopyFromArchive(*this, opts, "", copy);
}

Result<std::unique_ptr<ReadCloser>> ExportJob::ReadFile(std::string_view name,
                                                       const DownloadOptions& opts) const {
  if (!Download_content.contains(std::string(name))) {
    return Fail(ErrorCode::kNotFound, "file " + std::string(name) + " not found in export job");
  }
  auto zip = openZipSeek(*this, opts);
  if (!zip) return std::unexpected(zip.error());
  zip->reader->WillReadUpTo(ReadEnds(*zip->archive, {std::string(name)}).front());
  // The entry stream keeps the archive, and through it the range reader,
  // alive until the caller releases it.
  return zip->archive->OpenEntry(name);
}

}  // namespace quarrix
