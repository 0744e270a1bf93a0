/*
 * Implements the file system over real POSIX calls. One shared state of options, flusher and
 * kernel gaps is made at construction and handed to every tree that Beneath opens; Beneath first
 * creates the root's directories, then holds the root open. Create opens the target's parent
 * folder and names the new file after the target's last component. Syncs go through the shared
 * flusher, or through a folder opened for that purpose.
 */
#include "local/posix_file_system.h"

#include <sys/resource.h>
#include <sys/stat.h>

#include <cerrno>
#include <limits>

#include "local/errors.h"
#include "local/folder.h"
#include "local/paths.h"
#include "local/posix_file.h"
#include "local/posix_tree.h"

namespace quarrix::local {
namespace {

class PosixFileSystem : public FileSystem {
 public:
  // Unnamed files are used only when requested and /proc/self/fd is searchable at construction;
  // otherwise every file gets a hidden name.
  explicit PosixFileSystem(PosixFileSystemOptions opts)
      : shared_(std::make_shared<PosixShared>(opts.unnamed && CanNameUnnamedFiles(),
                                              std::move(opts.hidden_prefix))) {}

  Result<std::unique_ptr<FileSystem>> Beneath(const std::string& root, std::vector<std::string>* made) override {
    QUARRIX_RETURN_IF_ERROR(MakeDirs(root, made));
    QUARRIX_ASSIGN_OR_RETURN(auto folder, Folder::Open(root, shared_->gaps));
    return NewPosixTree(std::move(folder), shared_);
  }

  Status MakeDirs(const std::string& dir, std::vector<std::string>* made) override {
    struct stat st;
    // Anything at dir that is not a directory is refused with ENOTDIR, reported as "mkdir DIR: not
    // a directory".
    if (stat(dir.c_str(), &st) == 0) {
      if (S_ISDIR(st.st_mode)) return Ok();
      return Fail(SysError("mkdir", dir, ENOTDIR));
    }
    std::string parent = ParentDir(dir);
    // Parents are made first, recursively, and "." and "/" end the recursion, so made lists the
    // directories outermost first.
    if (parent != dir && parent != "." && parent != "/") QUARRIX_RETURN_IF_ERROR(MakeDirs(parent, made));
    if (mkdir(dir.c_str(), 0777) != 0) {
      // EEXIST here means the directory appeared between stat and mkdir; it counts as success but
      // is not added to made.
      if (errno != EEXIST) return Fail(SysError("mkdir", dir, errno));
    } else if (made != nullptr) {
      made->push_back(dir);
    }
    return Ok();
  }

  bool Exists(const std::string& path) override {
    struct stat st;
    // lstat is used, so a dangling symbolic link still counts as existing.
    return lstat(path.c_str(), &st) == 0;
  }

  Result<std::unique_ptr<NewFile>> Create(const std::string& target) override {
    QUARRIX_ASSIGN_OR_RETURN(auto folder, Folder::Open(ParentDir(target), shared_->gaps));
    return CreateIn(folder, target, BaseName(target), *shared_);
  }

  Status SyncFiles(const std::vector<NewFile*>& files) override { return SyncAll(files, shared_->flusher); }

  Status SyncDir(const std::string& dir) override {
    // A folder that cannot be opened cannot be flushed: "sync DIR: reason".
    QUARRIX_ASSIGN_OR_RETURN(auto folder, Folder::Open(dir, shared_->gaps, "sync"));
    return folder->Sync();
  }

  int64_t OpenFileLimit() override { return ProcessOpenFileLimit(); }

 private:
  const std::shared_ptr<PosixShared> shared_;
};

}  // namespace

std::unique_ptr<FileSystem> NewPosixFileSystem(PosixFileSystemOptions opts) {
  return std::make_unique<PosixFileSystem>(std::move(opts));
}

int64_t ProcessOpenFileLimit() {
  rlimit nofile{};
  // A failing call, no limit, or a value beyond int64 range each give INT64_MAX.
  if (getrlimit(RLIMIT_NOFILE, &nofile) != 0 || nofile.rlim_cur == RLIM_INFINITY ||
      nofile.rlim_cur > static_cast<rlim_t>(std::numeric_limits<int64_t>::max())) {
    return std::numeric_limits<int64_t>::max();
  }
  return static_cast<int64_t>(nofile.rlim_cur);
}

}  // namespace quarrix::local
