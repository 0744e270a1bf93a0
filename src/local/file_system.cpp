#include "local/file_system.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <optional>
#include <random>

#include "base/sys_error.h"
#include "local/flush.h"
#include "local/folder.h"
#include "local/local_file.h"

namespace quarrix::local {
namespace {

// Large files start their writeback as they are written, so that the disk
// works while the network and the decoder do, and the flush of their batch
// finds little left to write.
constexpr int64_t kWritebackEvery = 8 << 20;
constexpr int64_t kWritebackAtLeast = 1 << 20;

// A new file in a folder held open; `name` is its final name there.
class PosixFile : public NewFile {
 public:
  PosixFile(std::string target, int fd, std::shared_ptr<Folder> folder, std::string name)
      : target_(std::move(target)), fd_(fd), folder_(std::move(folder)), name_(std::move(name)) {}
  ~PosixFile() override {
    if (fd_ >= 0) close(fd_);
  }

  Status Append(std::string_view data) override {
    while (!data.empty()) {
      ssize_t n = write(fd_, data.data(), data.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return std::unexpected(SysError("write", target_, errno));
      data.remove_prefix(static_cast<size_t>(n));
      unflushed_ += n;
      written_ += n;
    }
    if (unflushed_ >= kWritebackEvery) StartWriteback();
    return Ok();
  }

  void StartWriteback() override {
    // Small files are left to the batch's flush, which writes them
    // together: started one by one they cost a request each.
    if (written_ >= kWritebackAtLeast) (void)sync_file_range(fd_, 0, 0, SYNC_FILE_RANGE_WRITE);
    unflushed_ = 0;
  }

  Status SyncData() override {
    if (fdatasync(fd_) != 0) return std::unexpected(SysError("sync", target_, errno));
    return Ok();
  }

  const std::string& target() const override { return target_; }
  int fd() const { return fd_; }
  const Folder& folder() const { return *folder_; }

 protected:
  // The outcome of the call that names the file.
  Status Named(int rc, int err) const {
    if (rc == 0) {
      folder_->Witness(fd_);
      return Ok();
    }
    if (err == EEXIST) return std::unexpected(AlreadyExists(target_));
    return std::unexpected(SysError("link", target_, err));
  }

  std::string target_;
  int fd_;
  std::shared_ptr<Folder> folder_;
  std::string name_;
  int64_t unflushed_ = 0;
  int64_t written_ = 0;
};

// Links the unnamed open file `fd` as `name` in the folder `dir`. Naming a
// file by its descriptor needs CAP_DAC_READ_SEARCH before Linux 6.10; the
// link in /proc names the open file for anyone. Never replaces a name.
int LinkUnnamed(int fd, int dir, const char* name) {
  static std::atomic<bool> by_proc{false};
  if (!by_proc.load(std::memory_order_relaxed)) {
    if (linkat(fd, "", dir, name, AT_EMPTY_PATH) == 0) return 0;
    if (errno != ENOENT && errno != EPERM) return -1;
    by_proc.store(true, std::memory_order_relaxed);
  }
  char proc[64];
  std::snprintf(proc, sizeof proc, "/proc/self/fd/%d", fd);
  return linkat(AT_FDCWD, proc, dir, name, AT_SYMLINK_FOLLOW);
}

// A file without a name until Link(): nothing of it outlives the process.
class UnnamedFile : public PosixFile {
 public:
  using PosixFile::PosixFile;

  Status Link() override {
    int rc = LinkUnnamed(fd_, folder_->fd(), name_.c_str());
    return Named(rc, errno);
  }
};

// A file under a short hidden name beside its target, removed unless
// renamed.
class HiddenFile : public PosixFile {
 public:
  HiddenFile(std::string target, int fd, std::shared_ptr<Folder> folder, std::string name, std::string hidden,
             HiddenSlot* slot)
      : PosixFile(std::move(target), fd, std::move(folder), std::move(name)), hidden_(std::move(hidden)), slot_(slot) {}
  ~HiddenFile() override {
    if (!renamed_) unlinkat(folder_->fd(), hidden_.c_str(), 0);
    UnregisterHidden(slot_);
  }

  Status Link() override {
    // RENAME_NOREPLACE where the file system has it, else a hard link, which
    // cannot replace either.
    int dir = folder_->fd();
    int rc = renameat2(dir, hidden_.c_str(), dir, name_.c_str(), RENAME_NOREPLACE);
    int err = errno;
    if (rc == 0) {
      renamed_ = true;
      UnregisterHidden(slot_);
      slot_ = nullptr;
      return Named(0, 0);
    }
    if (err == EINVAL || err == ENOSYS) {
      rc = linkat(dir, hidden_.c_str(), dir, name_.c_str(), 0);
      err = errno;
    }
    return Named(rc, err);
  }

 private:
  std::string hidden_;
  HiddenSlot* slot_;
  bool renamed_ = false;
};

bool ProcFdUsable() {
  static const bool usable = access("/proc/self/fd", X_OK) == 0;
  return usable;
}

Result<std::unique_ptr<NewFile>> CreateHidden(const std::string& target, std::shared_ptr<Folder> folder,
                                              std::string name) {
  std::random_device rd;
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string hidden = HiddenName(static_cast<uint32_t>(rd()));
    HiddenSlot* slot = RegisterHidden(folder->fd(), hidden);
    int fd = openat(folder->fd(), hidden.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd >= 0) return std::make_unique<HiddenFile>(target, fd, std::move(folder), std::move(name), hidden, slot);
    int err = errno;
    UnregisterHidden(slot);
    if (err != EEXIST) return std::unexpected(SysError("open", target, err));
  }
  return std::unexpected(SysError("open", target, EEXIST));
}

// A new file named `name` in `folder` once linked; `target` names it in
// errors.
Result<std::unique_ptr<NewFile>> CreateIn(const std::shared_ptr<Folder>& folder, const std::string& target,
                                          std::string name, bool unnamed) {
  if (unnamed) {
    int fd = openat(folder->fd(), ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
    if (fd >= 0) return std::make_unique<UnnamedFile>(target, fd, folder, std::move(name));
    // No support in this file system (or kernel): a hidden name there.
    if (errno != EOPNOTSUPP && errno != EISDIR) return std::unexpected(SysError("open", target, errno));
  }
  folder->PrepareForFiles();
  return CreateHidden(target, folder, std::move(name));
}

// The final name of `target` within its folder.
std::string BaseName(const std::string& target) {
  size_t slash = target.rfind('/');
  return slash == std::string::npos ? target : target.substr(slash + 1);
}

// The data of `files`, theirs only: never a whole file system's, which
// would wait for whatever other programs wrote.
Status SyncAll(const std::vector<NewFile*>& files) {
  std::vector<int> fds;
  std::vector<NewFile*> of;  // whose descriptor each is
  for (NewFile* f : files) {
    const auto* file = dynamic_cast<const PosixFile*>(f);
    if (file == nullptr) {
      if (auto st = f->SyncData(); !st) return st;
      continue;
    }
    fds.push_back(file->fd());
    of.push_back(f);
  }
  if (auto failed = FlushData(fds)) {
    return std::unexpected(SysError("sync", of[failed->index]->target(), failed->err));
  }
  return Ok();
}

// Folders held at once beyond those that files being written hold.
constexpr size_t kHeldFolders = 64;

// The output tree below a folder held open.
class PosixTree : public FileSystem {
 public:
  PosixTree(std::shared_ptr<Folder> root, bool unnamed) : unnamed_(unnamed) { folders_[""] = std::move(root); }

  Result<std::unique_ptr<FileSystem>> Beneath(const std::string& root, std::vector<std::string>* made) override {
    auto folder = FolderAt(root, made);
    if (!folder) return std::unexpected(folder.error());
    return std::make_unique<PosixTree>(std::move(*folder), unnamed_);
  }

  Status MakeDirs(const std::string& dir, std::vector<std::string>* made) override {
    std::vector<std::string> none;
    auto folder = FolderAt(dir, made != nullptr ? made : &none);
    if (!folder) return std::unexpected(folder.error());
    return Ok();
  }

  bool Exists(const std::string& path) override {
    auto folder = FolderAt(ParentDir(path), nullptr);
    struct stat st;
    return folder && fstatat((*folder)->fd(), BaseName(path).c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
  }

  Result<std::unique_ptr<NewFile>> Create(const std::string& target) override {
    auto folder = FolderAt(ParentDir(target), nullptr);
    if (!folder) return std::unexpected(folder.error());
    return CreateIn(*folder, target, BaseName(target), unnamed_);
  }

  Status SyncFiles(const std::vector<NewFile*>& files) override { return SyncAll(files); }

  Status SyncDir(const std::string& dir) override {
    auto folder = FolderAt(dir, nullptr);
    if (!folder) return std::unexpected(folder.error());
    return (*folder)->Sync();
  }

 private:
  // `path` relative to the root, if it is the root or below it.
  std::optional<std::string> Rel(const std::string& path) const {
    const std::string& root = folders_.at("")->path();
    if (path == root) return "";
    if (root == "." && !path.starts_with("/") && !path.starts_with("../")) return path;
    if (root == "/" && path.starts_with("/")) return path.substr(1);
    if (path.starts_with(root + "/")) return path.substr(root.size() + 1);
    return std::nullopt;
  }

  // The folder at `dir`, from the nearest one held; made where missing
  // when `made` is given.
  Result<std::shared_ptr<Folder>> FolderAt(const std::string& dir, std::vector<std::string>* made) {
    auto rel = Rel(dir);
    if (!rel) return std::unexpected(SysError("open", dir, EXDEV));
    if (auto it = folders_.find(*rel); it != folders_.end()) return it->second;
    std::string held = *rel;
    while (!held.empty() && !folders_.contains(held)) {
      size_t slash = held.rfind('/');
      held = slash == std::string::npos ? "" : held.substr(0, slash);
    }
    std::string_view rest = std::string_view(*rel).substr(held.empty() ? 0 : held.size() + 1);
    auto folder = folders_[held]->Below(rest, made);
    if (!folder) return folder;
    Hold(*rel, *folder);
    return folder;
  }

  // Keeps `folder` open; beyond kHeldFolders, lets go of those that no file
  // holds, except the root and the folders right below it (the job's).
  void Hold(const std::string& rel, const std::shared_ptr<Folder>& folder) {
    if (folders_.size() >= kHeldFolders) {
      std::erase_if(folders_, [](const auto& kv) {
        return kv.second.use_count() == 1 && kv.first.find('/') != std::string::npos;
      });
    }
    folders_[rel] = folder;
  }

  const bool unnamed_;
  std::map<std::string, std::shared_ptr<Folder>> folders_;  // by path below the root
};

class PosixFileSystem : public FileSystem {
 public:
  explicit PosixFileSystem(bool unnamed) : unnamed_(unnamed && ProcFdUsable()) {}

  Result<std::unique_ptr<FileSystem>> Beneath(const std::string& root, std::vector<std::string>* made) override {
    if (auto st = MakeDirs(root, made); !st) return std::unexpected(st.error());
    auto folder = Folder::Open(root);
    if (!folder) return std::unexpected(folder.error());
    return std::make_unique<PosixTree>(std::move(*folder), unnamed_);
  }

  Status MakeDirs(const std::string& dir, std::vector<std::string>* made) override {
    struct stat st;
    if (stat(dir.c_str(), &st) == 0) {
      if (S_ISDIR(st.st_mode)) return Ok();
      return std::unexpected(SysError("mkdir", dir, ENOTDIR));
    }
    std::string parent = ParentDir(dir);
    if (parent != dir && parent != "." && parent != "/") {
      if (auto s = MakeDirs(parent, made); !s) return s;
    }
    if (mkdir(dir.c_str(), 0777) != 0) {
      if (errno != EEXIST) return std::unexpected(SysError("mkdir", dir, errno));
    } else if (made != nullptr) {
      made->push_back(dir);
    }
    return Ok();
  }

  bool Exists(const std::string& path) override {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
  }

  Result<std::unique_ptr<NewFile>> Create(const std::string& target) override {
    auto folder = Folder::Open(ParentDir(target));
    if (!folder) return std::unexpected(SysError("open", target, errno));
    return CreateIn(*folder, target, BaseName(target), unnamed_);
  }

  Status SyncFiles(const std::vector<NewFile*>& files) override { return SyncAll(files); }

  Status SyncDir(const std::string& dir) override {
    auto folder = Folder::Open(dir);
    if (!folder) return std::unexpected(SysError("sync", dir, errno));
    return (*folder)->Sync();
  }

 private:
  const bool unnamed_;
};

std::atomic<FileSystem*> g_fs{nullptr};

}  // namespace

Error SysError(std::string_view op, const std::string& path, int err) {
  std::string reason = std::strerror(err);
  if (!reason.empty() && reason[0] >= 'A' && reason[0] <= 'Z') reason[0] = static_cast<char>(reason[0] + 32);
  return Error(base::CodeOfErrno(err), std::string(op) + " " + path + ": " + reason);
}

std::unique_ptr<FileSystem> NewPosixFileSystem(bool unnamed) {
  return std::make_unique<PosixFileSystem>(unnamed);
}

FileSystem& DefaultFileSystem() {
  static const auto real = NewPosixFileSystem();
  FileSystem* fs = g_fs.load();
  return fs != nullptr ? *fs : *real;
}

FileSystem* SetFileSystem(FileSystem* fs) { return g_fs.exchange(fs); }

}  // namespace quarrix::local
