// Writing result files so that nothing is lost and nothing half-done is
// left behind: a file is written under a temporary name in its directory
// and moved to its final name only once complete, and only if that name is
// still free. Forcing the data to disk is paid once per download, not once
// per file: a SyncSet remembers where files went and syncs them together.
#ifndef QX_LOCAL_LOCAL_FILE_H_
#define QX_LOCAL_LOCAL_FILE_H_

#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "quarrix/error.h"
#include "quarrix/export.h"
#include "quarrix/io.h"

namespace quarrix::local {

// The cause of every "file %s already exists": a target that is taken.
// Inline, so that the library's public quarrix::ErrAlreadyExists, a copy
// that shares its identity, is made after it wherever this header comes
// first.
inline const Error ErrAlreadyExists(ErrorCode::kAlreadyExists, "file already exists");

// The elements joined with "/" (empty ones skipped) and cleaned as
// base::CleanPath does.
std::string JoinPath(std::initializer_list<std::string_view> elems);

// Everything before the last "/" of `path`: "." when there is none, "/"
// for a file at the root.
std::string ParentDir(const std::string& path);

// Creates `dir` and its missing ancestors with mode 0777 (before umask).
Status MakeDirs(const std::string& dir);

// Whether anything (a file, a directory, a dangling symbolic link) is at
// `path`; a symbolic link is not followed.
bool Exists(const std::string& path);

// A file being written under a temporary name beside its target. Destroying
// it before Commit() removes the temporary file.
class PendingFile : public Writer {
 public:
  // Creates the temporary file (mode 0666 before umask) in the directory
  // of `target`. REQUIRES: that directory exists.
  static Result<std::unique_ptr<PendingFile>> Create(std::string target);
  ~PendingFile() override;

  Status Write(std::string_view data) override;

  // Gives the complete file the target's name, unless something appeared
  // there meanwhile: then "file %s already exists" and the temporary file
  // is removed. The data reaches the disk with the next SyncSet::Sync()
  // that covers the target's directory.
  Status Commit();

  const std::string& temp_path() const { return temp_; }

 private:
  PendingFile(std::string target, std::string temp, int fd);
  void Discard();

  std::string target_;
  std::string temp_;
  int fd_ = -1;
  int slot_ = -1;  // in the registry RemovePendingFiles() reads
  int64_t unflushed_ = 0;  // bytes written since writeback was last started
};

// The directories that received files, synced together: one syncfs(2) per
// file system forces their files' data and the directory entries to disk.
class SyncSet {
 public:
  // `dir` holds (or will hold) committed files.
  void Add(const std::string& dir);
  // Syncs every file system that a directory added since the last Sync()
  // lies on. The first failure is returned as "sync DIR: reason".
  Status Sync();

 private:
  std::set<std::string> dirs_;
};

// The call that SyncSet uses to sync one file system (syncfs by default),
// given a descriptor of a directory on it. Returns the previous one; for
// tests that need the sync step to fail.
using SyncFunction = int (*)(int fd);
SyncFunction SetSyncFunction(SyncFunction fn);

// Unlinks every temporary file of a PendingFile alive in the process.
// Async-signal-safe.
void RemovePendingFiles() noexcept;

// "file PATH already exists", wrapping ErrAlreadyExists.
Error AlreadyExists(const std::string& path);

}  // namespace quarrix::local

#endif  // QX_LOCAL_LOCAL_FILE_H_
