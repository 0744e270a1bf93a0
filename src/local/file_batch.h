// Result files published in batches, in the order that makes a final name
// promise a complete file also after a power loss: every file of a batch is
// written without a name (writeback started as it completes), the batch's
// files are flushed together, then each file gets its name (never
// replacing one). Before success is reported, the directories that changed
// are flushed. Many small files thus cost one flush per batch instead of
// one each. A full batch may be flushed and named on a thread of its own
// while the next one is written (BatchLimits::name_behind); names still
// come in the order the files were added.
#ifndef QX_LOCAL_FILE_BATCH_H_
#define QX_LOCAL_FILE_BATCH_H_

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "local/file_system.h"
#include "quarrix/error.h"

namespace quarrix::local {

// When a batch is published by itself, and how it is flushed.
struct BatchLimits {
  // Files held unnamed at once: each holds a descriptor (two in the
  // hidden-name way), and a file system's hidden space grows with them.
  // A batch's flushes, issued together, share the file system's work
  // (journal commits, inode-table blocks): fewer, larger batches cost
  // less, most of all on a journalled ext4.
  size_t files = 8192;
  // Bytes held unnamed at once; a larger file is a batch of its own.
  int64_t bytes = 64 << 20;
  // Batches of at most this many files are flushed file by file; larger
  // ones with the flushes of all their files issued together.
  size_t sync_each_up_to = 4;
  // A full batch is flushed and named on a thread of its own while the
  // next one is written; `files` and `bytes` then bound each of the two.
  bool name_behind = false;
};

// The limits above, batches named behind, with `files` lowered so that
// two batches fit in what `open_files` (the most files the process may
// hold open: FileSystem::OpenFileLimit) leaves room for.
BatchLimits BatchLimitsFor(int64_t open_files);

class FileBatch {
 public:
  // The error for a file of the batch that could not be named, given the
  // name it was added under and the cause.
  using WrapFn = std::function<Error(std::string_view name, const Error& cause)>;

  // Files go into trees held open (FileSystem::Beneath): each below `root`
  // into the one at `root`, the folder the user named; any other into the
  // one at its own folder. Without `limits`: BatchLimitsFor(the open-file
  // limit of `fs`).
  explicit FileBatch(FileSystem& fs, WrapFn wrap = nullptr, std::optional<BatchLimits> limits = std::nullopt);
  FileBatch(FileSystem& fs, std::string root, WrapFn wrap = nullptr,
            std::optional<BatchLimits> limits = std::nullopt);
  // Files added but not published are discarded; a batch being named
  // behind is waited for.
  ~FileBatch();
  FileBatch(const FileBatch&) = delete;
  FileBatch& operator=(const FileBatch&) = delete;

  // A new file for `target`: its folder is made as needed, and a target
  // that is taken is refused with "file TARGET already exists" before
  // anything is written; in a folder this batch made, where only what it
  // made itself or another program's file can be in the way, the same
  // error comes when the file is named.
  Result<std::unique_ptr<NewFile>> Start(const std::string& target);

  // A complete, verified file; `name` is what an error about it names.
  // Names the batch's files once it is full (without flushing their
  // directories: the flush of the next batch, or Publish, does that),
  // returning the outcome of that. Named behind, the full batch is handed
  // to a thread once the one before it is named, and the outcome returned
  // is that one's: after a failure there, this batch is discarded.
  Status Add(std::string name, std::unique_ptr<NewFile> file, int64_t bytes);

  // Waits for the batch named behind, flushes the files added since, names
  // them in the order they were added, and flushes every directory that
  // changed since the last Publish. At the first file that cannot be named
  // the later ones are discarded; the earlier ones stay named and are
  // flushed with their directories.
  Status Publish();

 private:
  struct Entry {
    std::string name;
    std::unique_ptr<NewFile> file;
    FileSystem* tree;
  };
  // The tree that `target` goes into, opened (and its root made) on first
  // use.
  Result<FileSystem*> TreeOf(const std::string& target);
  using ChangedDirs = std::map<std::string, FileSystem*>;
  // A full batch handed to a thread that names it.
  struct Behind {
    std::thread thread;
    std::vector<Entry> files;
    Status outcome = Ok();
    std::exception_ptr thrown;
    ChangedDirs changed;
  };
  Status Flush(const std::vector<Entry>& files);
  // Flushes and names `files`, then closes them; their folders go into
  // `changed`.
  Status NameAll(std::vector<Entry>& files, ChangedDirs& changed);
  // The open batch, which starts anew.
  std::vector<Entry> TakeOpenBatch();
  // Flushes and names the open batch on this thread.
  Status Name();
  // Hands the open batch to a thread that names it, once the batch before
  // it is named.
  Status NameBehind();
  // Waits for the batch named behind, if any: its outcome.
  Status AwaitBehind();

  FileSystem& fs_;
  std::string root_;
  WrapFn wrap_;
  BatchLimits limits_;
  std::map<std::string, std::unique_ptr<FileSystem>> trees_;  // by root
  std::vector<Entry> files_;
  int64_t bytes_ = 0;
  // Folders whose entries changed, to be flushed, each with the file system
  // that reaches it.
  ChangedDirs changed_dirs_;
  Behind behind_;
};

}  // namespace quarrix::local

#endif  // QX_LOCAL_FILE_BATCH_H_
