#include "quarrix/entry_pipeline.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <new>
#include <numeric>
#include <optional>
#include <span>
#include <system_error>
#include <thread>

namespace quarrix {
namespace {

// A failed allocation on either side of the pipeline; made once, so that
// reporting it allocates no error of its own.
const Error ErrOutOfMemory(ErrorCode::kResourceExhausted, "out of memory");

// The entries [first, last) of the list, read by one thread from one
// stream: the archive's own (source null) or a second one.
struct EntryGroup {
  size_t first = 0;
  size_t last = 0;
  std::vector<int64_t> ends;  // ReadEnds of the group's entries
  rangehttp::HttpReadSeeker* reader = nullptr;
  std::shared_ptr<ReaderAt> source;
  Context ctx;  // ends this group's reading
};

// Reads one entry into `q`; false once the reading ends here.
bool ReadEntry(zip::Archive& archive, const std::shared_ptr<ReaderAt>& source, size_t i, const std::string& name,
               const Context& ctx, PieceQueue& q) {
  auto failed = [&](const Error& e) {
    Piece p;
    p.kind = Piece::Kind::kFailed;
    p.entry = i;
    p.error = e;
    (void)q.Put(std::move(p));
    return false;
  };
  auto entry = source ? archive.OpenEntry(name, source) : archive.OpenEntry(name);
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
    // Short only at the end, which the entry has checked by then.
    auto n = ReadFull(**entry, {buf.get(), PieceQueue::kChunk});
    if (!n) return failed(n.error());
    if (*n == 0) {
      q.Unused(std::move(buf));
      break;
    }
    Piece data;
    data.entry = i;
    data.data = std::move(buf);
    data.len = *n;
    more = q.Put(std::move(data));
    if (*n < PieceQueue::kChunk) break;
  }
  (void)(*entry)->Close();
  Piece end;
  end.kind = Piece::Kind::kEnd;
  end.entry = i;
  return more && q.Put(std::move(end));
}

// A reading thread's work: the entries of `g` in archive order, its
// stream told where each one's reads stop.
void ReadGroup(zip::Archive& archive, const EntryGroup& g, const std::vector<std::string>& names, PieceQueue& q) {
  for (size_t i = g.first; i < g.last; ++i) {
    try {
      g.reader->WillReadUpTo(g.ends[i - g.first]);
      if (!ReadEntry(archive, g.source, i, names[i], g.ctx, q)) return;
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

// ReadGroup, with the thread's end told to the queue however it ends (the
// writing side takes an early end as a lack of memory).
void ReadGroupThenClose(zip::Archive& archive, const EntryGroup& g, const std::vector<std::string>& names,
                        PieceQueue& q) {
  try {
    ReadGroup(archive, g, names, q);
  } catch (const std::bad_alloc&) {
  }
  q.Close();
}

// The calling thread's part: the pieces of `q` written into files of the
// batch, which receives them in the order of the list; progress and retry
// notices passed on. A failure of an entry of the second group (from
// `second` on) while earlier entries are still coming ends that group's
// reading through `later` alone, and stands once every earlier entry is in
// the batch, unless one of them fails first: the first failure in the
// order of the list is the one reported, as with one stream.
class EntryWriter {
 public:
  EntryWriter(const std::vector<std::string>& names, const TargetFn& target, const DownloadOptions& opts,
              const NoticeRoute& route, local::FileBatch& batch, PieceQueue& q, size_t second, CancelSource& later)
      : names_(names), target_(target), opts_(opts), route_(route), batch_(batch), q_(q), second_(second),
        later_(later) {}

  // Until every entry is in the batch, or the first failure.
  Status Run() {
    while (next_ < names_.size()) {
      if (held_ && next_ >= held_at_) return Fail(*held_);
      std::optional<Piece> taken = q_.Take();
      if (!taken) return Fail(CouldNotDownload(names_[next_], ErrOutOfMemory));
      if (auto st = Handle(*taken); !st) return st;
    }
    return Ok();
  }

 private:
  // What the writing side holds of an entry from its opening until it is
  // added to the batch.
  struct Open {
    std::unique_ptr<local::NewFile> file;
    DownloadProgress progress;
    bool ended = false;
  };

  // A failure at entry `i`: the outcome at once, or, for one of the second
  // group with earlier entries still to come, held until they are in.
  Status Failed(size_t i, Error e) {
    if (i <= next_ || i < second_) return Fail(std::move(e));
    if (!held_ || i < held_at_) {
      held_ = std::move(e);
      held_at_ = i;
    }
    later_.Cancel();
    open_.erase(open_.lower_bound(i), open_.end());  // unnamed: discarded
    return Ok();
  }

  Status Handle(Piece& piece) {
    const size_t i = piece.entry;
    const std::string& name = names_[i];
    if (held_ && i >= held_at_ && piece.kind != Piece::Kind::kNotice) {
      if (piece.data) q_.Recycle(std::move(piece.data));
      return Ok();  // after the failure that stands: their reading was ended
    }
    switch (piece.kind) {
      case Piece::Kind::kNotice:
        if (route_.caller) route_.caller(*piece.notice);
        return Ok();
      case Piece::Kind::kFailed:
        return Failed(i, CouldNotDownload(name, *piece.error));
      case Piece::Kind::kOpened: {
        auto started = batch_.Start(target_(name));
        if (!started) return Failed(i, CouldNotDownload(name, started.error()));
        open_[i] = Open{std::move(*started), DownloadProgress{name, 0, piece.size}};
        return Ok();
      }
      case Piece::Kind::kData: {
        // A cancellation ends the file whose turn it is, as it would with
        // one file at a time.
        if (auto st = opts_.ctx.Err(); !st) return Fail(CouldNotDownload(names_[next_], st.error()));
        Open& f = open_[i];
        if (auto st = f.file->Append(std::string_view(piece.data.get(), piece.len)); !st) {
          return Failed(i, CouldNotDownload(name, st.error()));
        }
        q_.Recycle(std::move(piece.data));
        f.progress.written += static_cast<int64_t>(piece.len);
        if (i == next_ && opts_.progress) opts_.progress(f.progress);
        return Ok();
      }
      case Piece::Kind::kEnd:
        open_[i].ended = true;
        return AddReady();
    }
    return Ok();
  }

  // Adds the complete files whose turn has come; the file then first in
  // line is reported with what it has so far.
  Status AddReady() {
    for (auto it = open_.find(next_); it != open_.end() && it->second.ended; it = open_.find(next_)) {
      Open f = std::move(it->second);
      open_.erase(it);
      QUARRIX_RETURN_IF_ERROR(batch_.Add(names_[next_], std::move(f.file), f.progress.written));
      ++next_;
      auto now = open_.find(next_);
      if (now != open_.end() && now->second.progress.written > 0 && opts_.progress) {
        opts_.progress(now->second.progress);
      }
    }
    return Ok();
  }

  const std::vector<std::string>& names_;
  const TargetFn& target_;
  const DownloadOptions& opts_;
  const NoticeRoute& route_;
  local::FileBatch& batch_;
  PieceQueue& q_;
  const size_t second_;          // the second group's first entry (the list's size for none)
  CancelSource& later_;          // ends the second group's reading
  std::map<size_t, Open> open_;  // by place in the list
  size_t next_ = 0;              // the first entry not yet in the batch
  std::optional<Error> held_;    // a failure of the second group, waiting for its turn
  size_t held_at_ = SIZE_MAX;
};

// Chunks in flight between the threads (PieceQueue::kChunk each): 8 MiB, so
// that reading goes on while the writing thread waits for a batch's flush.
// Smaller chunks stay in the caches between the threads.
constexpr size_t kChunksInFlight = 128;

// The entries [first, last) of `names`, read from the archive's own stream
// under `ctx`.
EntryGroup GroupOf(const OpenZip& zip, const std::vector<std::string>& names, size_t first, size_t last,
                   const Context& ctx) {
  std::span<const std::string> part(names.data() + first, last - first);
  return EntryGroup{first, last, ReadEnds(*zip.archive, part), zip.reader.get(), nullptr, ctx};
}

// The groups that `names` is read in: one, or two from SecondGroupStart,
// the second read under `later`, a context of its own below `ctx`.
std::vector<EntryGroup> PlanGroups(OpenZip& zip, const std::vector<std::string>& names, const Context& ctx,
                                   const Context& later) {
  size_t split = SecondGroupStart(*zip.archive, names);
  if (split == 0 || !zip.another_stream) return {GroupOf(zip, names, 0, names.size(), ctx)};
  std::vector<EntryGroup> groups = {GroupOf(zip, names, 0, split, ctx),
                                    GroupOf(zip, names, split, names.size(), ctx)};
  ArchiveStream second = zip.another_stream(later);
  groups[1].reader = second.reader.get();
  groups[1].ctx = later;
  // The resuming source holds the range reader under it.
  groups[1].source = std::move(second.source);
  return groups;
}

// The archive's bytes of each of `names` (in archive order) that are to be
// inflated, from its local header to the next one or the directory (none
// for a stored entry, which costs little more than its copy); nullopt when
// one cannot be placed.
std::optional<std::vector<int64_t>> DeflatedBytes(const zip::Archive& archive, std::span<const std::string> names) {
  std::vector<int64_t> headers;
  headers.reserve(names.size());
  for (const auto& name : names) {
    auto at = archive.LocalHeaderOffset(name);
    if (!at) return std::nullopt;
    headers.push_back(*at);
  }
  std::vector<int64_t> bytes = archive.SpanEnds(headers);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = archive.Deflated(names[i]) ? bytes[i] - headers[i] : 0;
  return bytes;
}

}  // namespace

size_t SecondGroupStart(const zip::Archive& archive, const std::vector<std::string>& names) {
  if (names.size() < 2) return 0;
  // The most a second group can hold first: for many small files, that is
  // all there is to look at.
  size_t tail = std::min(kMostSecondGroupFiles, names.size() - 1);
  std::span<const std::string> last(names.data() + names.size() - tail, tail);
  auto tail_bytes = DeflatedBytes(archive, last);
  if (!tail_bytes || std::reduce(tail_bytes->begin(), tail_bytes->end(), int64_t{0}) < kLeastSecondGroupBytes) {
    return 0;
  }
  auto bytes = DeflatedBytes(archive, names);
  if (!bytes) return 0;  // a name that cannot be placed fails first, alone
  std::vector<int64_t> before(bytes->size() + 1, 0);  // bytes of the entries before each
  for (size_t i = 0; i < bytes->size(); ++i) before[i + 1] = before[i] + (*bytes)[i];
  const int64_t total = before.back();
  size_t best = 0;
  for (size_t k = names.size() - tail; k < names.size(); ++k) {
    if (total - before[k] < kLeastSecondGroupBytes) break;
    if (best == 0 || std::llabs(total - 2 * before[k]) < std::llabs(total - 2 * before[best])) best = k;
  }
  return best;
}

Status CopyEntriesAlongside(OpenZip& zip, const std::vector<std::string>& names, const TargetFn& target,
                            const DownloadOptions& opts, NoticeRoute& route, CancelSource& stop,
                            local::FileBatch& batch) {
  if (names.size() < 2) return CopyEntries(zip, names, target, opts, batch);
  CancelSource later(opts.ctx);
  std::vector<EntryGroup> groups = PlanGroups(zip, names, opts.ctx, later.context());
  PieceQueue q(kChunksInFlight, static_cast<int>(groups.size()));
  route.queue = &q;
  std::vector<std::thread> readers;
  readers.reserve(groups.size());
  auto start = [&](const EntryGroup& g) {
    try {
      readers.emplace_back([&zip, &names, &q, group = &g] { ReadGroupThenClose(*zip.archive, *group, names, q); });
      return true;
    } catch (const std::system_error&) {
      return false;
    }
  };
  // The second group first: without a thread for it, the first reads all.
  if (groups.size() == 2 && !start(groups[1])) {
    groups = {GroupOf(zip, names, 0, names.size(), opts.ctx)};
    q.Close();  // the second group's thread, which never ran
  }
  if (!start(groups[0])) {
    q.Stop();
    for (auto& t : readers) t.join();
    route.queue = nullptr;  // no thread to be had: read here
    return CopyEntries(zip, names, target, opts, batch);
  }
  size_t second = groups.size() == 2 ? groups[1].first : names.size();
  Status written = EntryWriter(names, target, opts, route, batch, q, second, later).Run();
  if (!written) {
    stop.Cancel();
    q.Stop();
  }
  for (auto& t : readers) t.join();
  route.queue = nullptr;
  return written;
}

}  // namespace quarrix
