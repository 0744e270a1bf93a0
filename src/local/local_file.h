// Writing result files so that nothing is lost and nothing half-done is
// left behind: a file is written under a temporary name in its directory
// and moved to its final name only once complete, and only if that name is
// still free.
#ifndef QX_LOCAL_LOCAL_FILE_H_
#define QX_LOCAL_LOCAL_FILE_H_

#include <string>
#include <string_view>

#include "quarrix/error.h"
#include "quarrix/io.h"

namespace quarrix {
// The cause of every "file %s already exists": a target that is taken.
// Public: callers of the library test for it (quarrix/export_job.h).
extern const Error ErrAlreadyExists;
}  // namespace quarrix

namespace quarrix::local {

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

  // Flushes the file to disk and gives it the target's name, unless
  // something appeared there meanwhile: then "file %s already exists" and
  // the temporary file is removed.
  Status Commit();

  const std::string& temp_path() const { return temp_; }

 private:
  PendingFile(std::string target, std::string temp, int fd);
  void Discard();

  std::string target_;
  std::string temp_;
  int fd_ = -1;
  int slot_ = -1;  // in the registry RemovePendingFiles() reads
};

// Unlinks every temporary file of a PendingFile alive in the process.
// Async-signal-safe.
void RemovePendingFiles() noexcept;

// "file PATH already exists", wrapping ErrAlreadyExists.
Error AlreadyExists(const std::string& path);

}  // namespace quarrix::local

#endif  // QX_LOCAL_LOCAL_FILE_H_
