#include "local/local_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>

#include "base/path.h"
#include "base/sys_error.h"

namespace quarrix::local {
namespace {

// "op path: reason", the reason in lower case as the system names it.
Error SysError(std::string_view op, const std::string& path, int err) {
  std::string reason = std::strerror(err);
  if (!reason.empty() && reason[0] >= 'A' && reason[0] <= 'Z') reason[0] = static_cast<char>(reason[0] + 32);
  return Error(base::CodeOfErrno(err), std::string(op) + " " + path + ": " + reason);
}

std::string BaseOf(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Temporary files being written, kept where a signal handler can reach them
// without allocating or locking: fixed slots, each claimed by an atomic flag.
constexpr int kSlots = 8;
char g_slot_path[kSlots][4096];
std::atomic<bool> g_slot_used[kSlots];

int Register(const std::string& path) {
  if (path.size() >= sizeof g_slot_path[0]) return -1;
  for (int i = 0; i < kSlots; ++i) {
    bool expected = false;
    if (g_slot_used[i].load(std::memory_order_relaxed)) continue;
    // The flag goes up only once the path is in place.
    std::memcpy(g_slot_path[i], path.c_str(), path.size() + 1);
    if (g_slot_used[i].compare_exchange_strong(expected, true)) return i;
  }
  return -1;
}

void Unregister(int slot) {
  if (slot >= 0) g_slot_used[slot].store(false);
}

std::atomic<SyncFunction> g_sync{&syncfs};

// Large files start their writeback as they are written, so that the disk
// works while the network and the decoder do, and the final sync finds
// little left to write.
constexpr int64_t kWritebackEvery = 8 << 20;

}  // namespace

void RemovePendingFiles() noexcept {
  for (int i = 0; i < kSlots; ++i) {
    if (g_slot_used[i].load()) unlink(g_slot_path[i]);
  }
}

std::string ParentDir(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

Error AlreadyExists(const std::string& path) {
  return Error::Wrap("file " + path + " already exists", ErrAlreadyExists);
}

std::string JoinPath(std::initializer_list<std::string_view> elems) {
  std::string joined;
  for (std::string_view e : elems) {
    if (e.empty()) continue;
    if (!joined.empty()) joined += '/';
    joined += e;
  }
  return joined.empty() ? "" : base::CleanPath(joined);
}

Status MakeDirs(const std::string& dir) {
  struct stat st;
  if (stat(dir.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return Ok();
    return std::unexpected(SysError("mkdir", dir, ENOTDIR));
  }
  std::string parent = ParentDir(dir);
  if (parent != dir && parent != "." && parent != "/") {
    if (auto s = MakeDirs(parent); !s) return s;
  }
  if (mkdir(dir.c_str(), 0777) != 0 && errno != EEXIST) {
    return std::unexpected(SysError("mkdir", dir, errno));
  }
  return Ok();
}

bool Exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

Result<std::unique_ptr<PendingFile>> PendingFile::Create(std::string target) {
  std::random_device rd;
  std::string dir = ParentDir(target);
  for (int attempt = 0; attempt < 100; ++attempt) {
    char suffix[16];
    std::snprintf(suffix, sizeof suffix, "%08x", static_cast<unsigned>(rd()));
    std::string temp = dir + "/." + BaseOf(target) + "." + suffix + ".part";
    int fd = open(temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd >= 0) {
      auto f = std::unique_ptr<PendingFile>(new PendingFile(std::move(target), temp, fd));
      f->slot_ = Register(temp);
      return f;
    }
    if (errno != EEXIST) return std::unexpected(SysError("open", target, errno));
  }
  return std::unexpected(SysError("open", target, EEXIST));
}

PendingFile::PendingFile(std::string target, std::string temp, int fd)
    : target_(std::move(target)), temp_(std::move(temp)), fd_(fd) {}

PendingFile::~PendingFile() { Discard(); }

void PendingFile::Discard() {
  if (fd_ >= 0) close(fd_);
  if (!temp_.empty()) unlink(temp_.c_str());
  Unregister(slot_);
  slot_ = -1;
  fd_ = -1;
  temp_.clear();
}

Status PendingFile::Write(std::string_view data) {
  while (!data.empty()) {
    ssize_t n = write(fd_, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(SysError("write", target_, errno));
    data.remove_prefix(static_cast<size_t>(n));
    unflushed_ += n;
  }
  if (unflushed_ >= kWritebackEvery) {
    // Only starts the writeback; waiting is for SyncSet::Sync().
    (void)sync_file_range(fd_, 0, 0, SYNC_FILE_RANGE_WRITE);
    unflushed_ = 0;
  }
  return Ok();
}

Status PendingFile::Commit() {
  if (close(fd_) != 0) {
    fd_ = -1;
    int err = errno;
    Discard();
    return std::unexpected(SysError("write", target_, err));
  }
  fd_ = -1;
  // Never replace: renameat2 with RENAME_NOREPLACE where the file system
  // has it, else a hard link, which cannot replace either.
  if (renameat2(AT_FDCWD, temp_.c_str(), AT_FDCWD, target_.c_str(), RENAME_NOREPLACE) == 0) {
    temp_.clear();
    Unregister(slot_);
    slot_ = -1;
    return Ok();
  }
  int err = errno;
  if (err == EINVAL || err == ENOSYS) {
    if (link(temp_.c_str(), target_.c_str()) == 0) {
      Discard();
      return Ok();
    }
    err = errno;
  }
  Discard();
  if (err == EEXIST) return std::unexpected(AlreadyExists(target_));
  return std::unexpected(SysError("rename", target_, err));
}

SyncFunction SetSyncFunction(SyncFunction fn) { return g_sync.exchange(fn); }

void SyncSet::Add(const std::string& dir) { dirs_.insert(dir); }

Status SyncSet::Sync() {
  std::set<dev_t> done;
  std::set<std::string> dirs = std::move(dirs_);
  dirs_.clear();
  for (const auto& dir : dirs) {
    int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return std::unexpected(SysError("sync", dir, errno));
    struct stat st;
    int rc = fstat(fd, &st);
    if (rc == 0 && done.insert(st.st_dev).second) rc = g_sync.load()(fd);
    int err = errno;
    close(fd);
    if (rc != 0) return std::unexpected(SysError("sync", dir, err));
  }
  return Ok();
}

}  // namespace quarrix::local
