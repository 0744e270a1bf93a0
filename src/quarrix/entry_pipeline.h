// Copying several entries with two threads, so that both cores work: a
// thread of its own reads, inflates and checks the entries while the
// calling thread writes them. That thread uses the archive and its range
// reader alone until it ends; the calling thread keeps the files, their
// batch and every callback.
#ifndef QX_QUARRIX_ENTRY_PIPELINE_H_
#define QX_QUARRIX_ENTRY_PIPELINE_H_

#include <functional>
#include <string>
#include <vector>

#include "local/file_batch.h"
#include "quarrix/entry_copy.h"
#include "quarrix/piece_queue.h"

namespace quarrix {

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

// As CopyEntries, with the reading on a second thread. `stop` is the
// source of the context the download's requests carry: a failure on this
// thread ends the other's reading at once through it.
Status CopyEntriesAlongside(OpenZip& zip, const std::vector<std::string>& names, const TargetFn& target,
                            const DownloadOptions& opts, NoticeRoute& route, CancelSource& stop,
                            local::FileBatch& batch);

}  // namespace quarrix

#endif  // QX_QUARRIX_ENTRY_PIPELINE_H_
