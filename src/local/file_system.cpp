#include "local/file_system.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>

#include "base/sys_error.h"
#include "local/local_file.h"

namespace quarrix::local {
namespace {

// Hidden temporary files being written, where a signal handler can reach
// them without allocating or locking. A slot is claimed (1) before its
// fields are written and shown (2) only once they are complete; the file
// is created only after that, so no file exists unregistered.
struct Slot {
  std::atomic<int> state{0};
  int dir_fd = -1;
  char name[32] = {};
};
constexpr int kSlots = 1024;
Slot g_slots[kSlots];

int Register(int dir_fd, const char* name) {
  for (int i = 0; i < kSlots; ++i) {
    int expected = 0;
    if (g_slots[i].state.load(std::memory_order_relaxed) != 0) continue;
    if (!g_slots[i].state.compare_exchange_strong(expected, 1)) continue;
    g_slots[i].dir_fd = dir_fd;
    std::snprintf(g_slots[i].name, sizeof g_slots[i].name, "%s", name);
    g_slots[i].state.store(2, std::memory_order_release);
    return i;
  }
  return -1;  // more files at once than slots: this one is not cleaned up by a signal
}

void Unregister(int slot) {
  if (slot >= 0) g_slots[slot].state.store(0, std::memory_order_release);
}

// Large files start their writeback as they are written, so that the disk
// works while the network and the decoder do, and the flush of their batch
// finds little left to write.
constexpr int64_t kWritebackEvery = 8 << 20;
constexpr int64_t kWritebackAtLeast = 1 << 20;

class PosixFile : public NewFile {
 public:
  PosixFile(std::string target, int fd) : target_(std::move(target)), fd_(fd) {}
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

 protected:
  // The outcome of the call that names the file.
  Status Named(int rc, int err) const {
    if (rc == 0) return Ok();
    if (err == EEXIST) return std::unexpected(AlreadyExists(target_));
    return std::unexpected(SysError("link", target_, err));
  }

  std::string target_;
  int fd_;
  int64_t unflushed_ = 0;
  int64_t written_ = 0;
};

// A file without a name until Link(): nothing of it outlives the process.
class UnnamedFile : public PosixFile {
 public:
  using PosixFile::PosixFile;

  // linkat with AT_EMPTY_PATH would need CAP_DAC_READ_SEARCH; the link in
  // /proc names the open file for anyone. Never replaces a name.
  Status Link() override {
    char proc[64];
    std::snprintf(proc, sizeof proc, "/proc/self/fd/%d", fd_);
    int rc = linkat(AT_FDCWD, proc, AT_FDCWD, target_.c_str(), AT_SYMLINK_FOLLOW);
    return Named(rc, errno);
  }
};

// A file under a short hidden name beside its target (whatever the
// target's length, the name stays far below NAME_MAX), removed unless
// renamed.
class HiddenFile : public PosixFile {
 public:
  HiddenFile(std::string target, int fd, int dir_fd, std::string name, int slot)
      : PosixFile(std::move(target), fd), dir_fd_(dir_fd), name_(std::move(name)), slot_(slot) {}
  ~HiddenFile() override {
    if (!linked_) unlinkat(dir_fd_, name_.c_str(), 0);
    Unregister(slot_);
    close(dir_fd_);
  }

  Status Link() override {
    // RENAME_NOREPLACE where the file system has it, else a hard link, which
    // cannot replace either.
    int rc = renameat2(dir_fd_, name_.c_str(), AT_FDCWD, target_.c_str(), RENAME_NOREPLACE);
    int err = errno;
    if (rc == 0) {
      linked_ = true;
      Unregister(slot_);
      slot_ = -1;
      return Ok();
    }
    if (err == EINVAL || err == ENOSYS) {
      rc = linkat(dir_fd_, name_.c_str(), AT_FDCWD, target_.c_str(), 0);
      err = errno;
    }
    return Named(rc, err);
  }

 private:
  int dir_fd_;
  std::string name_;
  int slot_;
  bool linked_ = false;
};

bool ProcFdUsable() {
  static const bool usable = access("/proc/self/fd", X_OK) == 0;
  return usable;
}

class PosixFileSystem : public FileSystem {
 public:
  explicit PosixFileSystem(bool unnamed) : unnamed_(unnamed && ProcFdUsable()) {}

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
    std::string dir = ParentDir(target);
    if (unnamed_) {
      int fd = open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
      if (fd >= 0) return std::make_unique<UnnamedFile>(target, fd);
      // No support in this file system (or kernel): a hidden name there.
      if (errno != EOPNOTSUPP && errno != EISDIR) return std::unexpected(SysError("open", target, errno));
    }
    return CreateHidden(target, dir);
  }

  Status SyncFileSystems(const std::set<std::string>& dirs) override {
    std::set<dev_t> done;
    for (const auto& dir : dirs) {
      int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      if (fd < 0) return std::unexpected(SysError("sync", dir, errno));
      struct stat st;
      int rc = fstat(fd, &st);
      if (rc == 0 && done.insert(st.st_dev).second) rc = syncfs(fd);
      int err = errno;
      close(fd);
      if (rc != 0) return std::unexpected(SysError("sync", dir, err));
    }
    return Ok();
  }

  Status SyncDir(const std::string& dir) override {
    int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return std::unexpected(SysError("sync", dir, errno));
    int rc = fsync(fd);
    int err = errno;
    close(fd);
    // Some file systems cannot sync a directory; their entries are as safe
    // as they will ever be.
    if (rc != 0 && err != EINVAL) return std::unexpected(SysError("sync", dir, err));
    return Ok();
  }

 private:
  Result<std::unique_ptr<NewFile>> CreateHidden(const std::string& target, const std::string& dir) {
    int dir_fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir_fd < 0) return std::unexpected(SysError("open", target, errno));
    std::random_device rd;
    for (int attempt = 0; attempt < 100; ++attempt) {
      char name[32];
      std::snprintf(name, sizeof name, ".qrx-%08x.tmp", static_cast<unsigned>(rd()));
      int slot = Register(dir_fd, name);
      int fd = openat(dir_fd, name, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
      if (fd >= 0) return std::make_unique<HiddenFile>(target, fd, dir_fd, name, slot);
      int err = errno;
      Unregister(slot);
      if (err != EEXIST) {
        close(dir_fd);
        return std::unexpected(SysError("open", target, err));
      }
    }
    close(dir_fd);
    return std::unexpected(SysError("open", target, EEXIST));
  }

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

void RemoveHiddenFiles() noexcept {
  for (auto& slot : g_slots) {
    if (slot.state.load(std::memory_order_acquire) == 2) unlinkat(slot.dir_fd, slot.name, 0);
  }
}

}  // namespace quarrix::local
