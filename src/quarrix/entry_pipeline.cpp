#include "quarrix/entry_pipeline.h"

#include <new>
#include <span>
#include <system_error>
#include <thread>

namespace quarrix {
namespace {

// A failed allocation on either side of the pipeline; made once, so that
// reporting it allocates no error of its own.
const Error ErrOutOfMemory(ErrorCode::kResourceExhausted, "out of memory");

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
    auto n = ReadFull(**entry, {buf.get(), PieceQueue::kChunk});  // 0 at the end, checked by then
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
      p.error = ErrOutOfMemory;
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
Status WriteEntries(const std::vector<std::string>& names, const TargetFn& target, const DownloadOptions& opts,
                    const NoticeRoute& route, local::FileBatch& batch, PieceQueue& q) {
  std::unique_ptr<local::NewFile> file;
  DownloadProgress p;
  for (size_t ended = 0; ended < names.size();) {
    std::optional<Piece> taken = q.Take();
    if (!taken) return Fail(CouldNotDownload(names[ended], ErrOutOfMemory));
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
        QUARRIX_RETURN_IF_ERROR(batch.Add(name, std::move(file), p.written));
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

}  // namespace

Status CopyEntriesAlongside(OpenZip& zip, const std::vector<std::string>& names, const TargetFn& target,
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

}  // namespace quarrix
