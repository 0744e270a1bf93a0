#include "local/posix_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <random>

#include "local/errors.h"
#include "local/hidden_names.h"
#include "local/hidden_registry.h"
#include "local/unnamed_ahead.h"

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
      if (n < 0) return Fail(SysError("write", target_, errno));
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
    if (fdatasync(fd_) != 0) return Fail(SysError("sync", target_, errno));
    return Ok();
  }

  const std::string& target() const override { return target_; }
  int fd() const { return fd_; }

 protected:
  // The outcome of the call that names the file.
  Status Named(int rc, int err) const {
    if (rc == 0) {
      folder_->Witness(fd_);
      return Ok();
    }
    if (err == EEXIST) return Fail(AlreadyExists(target_));
    return Fail(SysError("link", target_, err));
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
// link in /proc names the open file for anyone; once the first way failed,
// `by_proc` is set and later links go through /proc at once. Never replaces
// a name.
int LinkUnnamed(int fd, int dir, const char* name, std::atomic<bool>& by_proc) {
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
    int rc = LinkUnnamed(fd_, folder_->fd(), name_.c_str(), folder_->gaps().link_by_proc);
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

Result<std::unique_ptr<NewFile>> CreateHidden(const std::string& target, std::shared_ptr<Folder> folder,
                                              std::string name, std::string_view prefix) {
  // A prefix is part of one name: it never reaches another folder.
  if (prefix.find('/') != std::string_view::npos) return Fail(SysError("open", target, EINVAL));
  std::random_device rd;
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string hidden = HiddenName(prefix, static_cast<uint32_t>(rd()));
    HiddenSlot* slot = RegisterHidden(folder->fd(), hidden);
    int fd = openat(folder->fd(), hidden.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd >= 0) return std::make_unique<HiddenFile>(target, fd, std::move(folder), std::move(name), hidden, slot);
    int err = errno;
    UnregisterHidden(slot);
    if (err != EEXIST) return Fail(SysError("open", target, err));
  }
  return Fail(SysError("open", target, EEXIST));
}

}  // namespace

bool CanNameUnnamedFiles() { return access("/proc/self/fd", X_OK) == 0; }

Result<std::unique_ptr<NewFile>> CreateIn(const std::shared_ptr<Folder>& folder, const std::string& target,
                                          std::string name, const PosixShared& shared, UnnamedAhead* ahead) {
  if (shared.unnamed) {
    int fd = ahead != nullptr ? ahead->Take(folder) : -1;
    if (fd < 0) fd = OpenUnnamed(*folder);
    if (fd >= 0) return std::make_unique<UnnamedFile>(target, fd, folder, std::move(name));
    // No support in this file system (or kernel): a hidden name there.
    if (errno != EOPNOTSUPP && errno != EISDIR) return Fail(SysError("open", target, errno));
  }
  folder->PrepareForFiles(shared.hidden_prefix);
  return CreateHidden(target, folder, std::move(name), shared.hidden_prefix);
}

// The data of `files`, theirs only: never a whole file system's, which
// would wait for whatever other programs wrote.
Status SyncAll(const std::vector<NewFile*>& files, Flusher& flusher) {
  std::vector<int> fds;
  std::vector<NewFile*> of;  // whose descriptor each is
  for (NewFile* f : files) {
    const auto* file = dynamic_cast<const PosixFile*>(f);
    if (file == nullptr) {
      QUARRIX_RETURN_IF_ERROR(f->SyncData());
      continue;
    }
    fds.push_back(file->fd());
    of.push_back(f);
  }
  if (auto failed = flusher.FlushData(fds)) {
    return Fail(SysError("sync", of[failed->index]->target(), failed->err));
  }
  return Ok();
}

}  // namespace quarrix::local
