#include "local/folder.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

#include "local/errors.h"
#include "local/hidden_names.h"

namespace quarrix::local {
namespace {

// openat2 confined below `dir` with no symbolic link followed, where the
// kernel has it; -1 with errno ENOSYS where it has not (then `no_openat2`
// is set, and later calls do not try).
int OpenBeneath(int dir, const char* rel, int flags, std::atomic<bool>& no_openat2) {
  if (no_openat2.load(std::memory_order_relaxed)) {
    errno = ENOSYS;
    return -1;
  }
  open_how how{};
  how.flags = static_cast<uint64_t>(flags);
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS;
  long fd = syscall(SYS_openat2, dir, rel, &how, sizeof how);
  if (fd < 0 && errno == ENOSYS) no_openat2.store(true, std::memory_order_relaxed);
  return static_cast<int>(fd);
}

// Opens the folder `rel` below `dir` for reading, or as a path only where
// it may not be read; `readable` tells which. `one_name` is true when `rel`
// is a single name, which O_NOFOLLOW confines where openat2 is missing.
int OpenFolderBelow(int dir, const std::string& rel, bool one_name, bool* readable, KernelGaps& gaps) {
  for (int mode : {O_RDONLY, O_PATH}) {
    int flags = mode | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    int fd = OpenBeneath(dir, rel.c_str(), flags, gaps.no_openat2);
    if (fd < 0 && errno == ENOSYS) {
      if (!one_name) return -1;  // errno ENOSYS: the caller walks name by name
      fd = openat(dir, rel.c_str(), flags);
    }
    if (fd >= 0) {
      *readable = mode == O_RDONLY;
      return fd;
    }
    if (errno != EACCES) return -1;
  }
  return -1;
}

bool LegalName(std::string_view name) { return !name.empty() && name != "." && name != ".."; }

}  // namespace

Result<std::shared_ptr<Folder>> Folder::Open(const std::string& path, std::shared_ptr<KernelGaps> gaps,
                                              std::string_view op) {
  bool readable = true;
  int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0 && errno == EACCES) {
    readable = false;
    fd = open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  }
  if (fd < 0) return Fail(SysError(op, path, errno));
  return std::make_shared<Folder>(fd, readable, path, std::move(gaps));
}

Folder::~Folder() {
  close(fd_);
  if (witness_ >= 0) close(witness_);
}

std::string Folder::PathOf(std::string_view rel) const {
  if (path_ == ".") return std::string(rel);
  if (path_ == "/") return "/" + std::string(rel);
  return path_ + "/" + std::string(rel);
}

Result<std::shared_ptr<Folder>> Folder::Below(std::string_view rel, std::vector<std::string>* made) {
  std::string whole(rel);
  bool readable = true;
  // The whole way in one call where the kernel confines it; name by name
  // where a folder is missing or the kernel cannot.
  int fd = OpenFolderBelow(fd_, whole, false, &readable, *gaps_);
  if (fd >= 0) return std::make_shared<Folder>(fd, readable, PathOf(rel), gaps_);
  // The walk also names the very folder that failed.
  std::shared_ptr<Folder> at;
  Folder* parent = this;
  for (size_t start = 0; start <= rel.size();) {
    size_t slash = rel.find('/', start);
    if (slash == std::string_view::npos) slash = rel.size();
    QUARRIX_ASSIGN_OR_RETURN(at, parent->Child(rel.substr(start, slash - start), made));
    parent = at.get();
    start = slash + 1;
  }
  return at;
}

Result<std::shared_ptr<Folder>> Folder::Child(std::string_view name, std::vector<std::string>* made) {
  std::string n(name);
  std::string path = PathOf(name);
  if (!LegalName(name)) return Fail(SysError("open", path, EINVAL));
  bool readable = true;
  int fd = OpenFolderBelow(fd_, n, true, &readable, *gaps_);
  bool fresh = false;
  if (fd < 0 && errno == ENOENT && made != nullptr) {
    if (mkdirat(fd_, n.c_str(), 0777) == 0) {
      fresh = true;
    } else if (errno != EEXIST) {
      return Fail(SysError("mkdir", path, errno));
    }
    fd = OpenFolderBelow(fd_, n, true, &readable, *gaps_);
  }
  if (fd < 0) {
    int err = errno;
    if (err == ENOTDIR) return Fail(SysError("mkdir", path, ENOTDIR));
    return Fail(SysError("open", path, err));
  }
  auto child = std::make_shared<Folder>(fd, readable, path, gaps_);
  if (fresh) {
    made->push_back(path);
    child->fresh_ = true;
    if (readable) Witness(fd);
  }
  return child;
}

Status Folder::Sync() {
  if (readable_) {
    // Some file systems cannot flush a folder; their entries are as safe
    // as they will ever be.
    if (fsync(fd_) != 0 && errno != EINVAL) return Fail(SysError("sync", path_, errno));
    return Ok();
  }
  if (witness_ >= 0 && syncfs(witness_) != 0) return Fail(SysError("sync", path_, errno));
  return Ok();
}

void Folder::Witness(int fd) {
  if (readable_ || witness_ >= 0) return;
  witness_ = fcntl(fd, F_DUPFD_CLOEXEC, 0);
}

void Folder::PrepareForFiles(std::string_view hidden_prefix) {
  if (prepared_ || !readable_) return;  // a drop-box cannot be listed: nothing to find
  prepared_ = true;
  // Nothing can be left over in a folder this run made.
  if (!fresh_ && flock(fd_, LOCK_EX | LOCK_NB) == 0) RemoveLeftovers(fd_, hidden_prefix);
  (void)flock(fd_, LOCK_SH);
}

}  // namespace quarrix::local
