// Copying several entries with more than one thread, so that both cores
// work: threads of their own read, inflate and check the entries while the
// calling thread writes them. One thread reads them all from the
// archive's stream; where the entries are large enough, the later ones
// form a second group that a second thread reads at the same time from a
// second stream, which begins where the first one's reads stop, so that no
// byte is fetched twice. The reading threads use the archive and their
// streams alone until they end; the calling thread keeps the files, their
// batch and every callback.
//
// Files are added to the batch in the order of the list, whichever thread
// read them: a file of the second group that is complete before the first
// group is done waits, written and unnamed, for its turn. Progress follows
// the same order: it is reported for the earliest file not yet added;
// a file written ahead is reported, with what it has so far, once it is
// that file.
#ifndef QX_QUARRIX_ENTRY_PIPELINE_H_
#define QX_QUARRIX_ENTRY_PIPELINE_H_

#include <functional>
#include <string>
#include <vector>

#include "local/file_batch.h"
#include "quarrix/entry_copy.h"
#include "quarrix/piece_queue.h"

namespace quarrix {

// Where the retry notices of a download go: to its caller, or while
// reading threads run, into the queue the caller takes them from.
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

// Where the list `names` (in archive order) splits into two groups read at
// once: the index of the second group's first entry, or 0 for one group.
// A second group is formed only when it pays: its deflated entries hold at
// least kLeastSecondGroupBytes of the archive (inflating is the work the
// second thread takes on; stored entries cost little more than their copy),
// and it has at most kMostSecondGroupFiles files, each held open until its
// turn. The split balances the deflated bytes of the two groups.
inline constexpr int64_t kLeastSecondGroupBytes = 8 << 20;
inline constexpr size_t kMostSecondGroupFiles = 8;
size_t SecondGroupStart(const zip::Archive& archive, const std::vector<std::string>& names);

// As CopyEntries, with the reading on threads of its own. `stop` is the
// source of the context the download's requests carry: a failure of the
// first group, of the writing or a cancellation ends every reading at once
// through it; a failure of the second group ends that group's reading only,
// and stands once the earlier entries are in. The first failure in the
// order of the list is reported (a reading that ended because another
// failed is not one).
Status CopyEntriesAlongside(OpenZip& zip, const std::vector<std::string>& names, const TargetFn& target,
                            const DownloadOptions& opts, NoticeRoute& route, CancelSource& stop,
                            local::FileBatch& batch);

}  // namespace quarrix

#endif  // QX_QUARRIX_ENTRY_PIPELINE_H_
