// For tests: a file system that passes every operation on to another one
// and writes it down, in order, as one line ("create a/b", "write a/b",
// "writeback a/b", "datasync a/b" (one file, or several flushed together:
// "datasync a/b c"), "link a/b", "syncdir a",
// "discard a/b", "mkdir a"), paths relative to a folder given. A line
// chosen with FailOn fails with the errno given instead of running; the
// open-file limit may be set (the other's otherwise).
#ifndef QX_LOCAL_RECORDING_FILE_SYSTEM_H_
#define QX_LOCAL_RECORDING_FILE_SYSTEM_H_

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "local/errors.h"
#include "local/file_system.h"

namespace quarrix::local::testing {

class RecordingFileSystem : public FileSystem {
 public:
  // Paths in the log are relative to `root` ("." for root itself).
  RecordingFileSystem(FileSystem& base, std::string root) : base_(base), root_(std::move(root)) {}
  // One that records in `owner`'s log what the tree `tree` does.
  RecordingFileSystem(RecordingFileSystem& owner, std::unique_ptr<FileSystem> tree)
      : owned_(std::move(tree)), base_(*owned_), root_(owner.root_), owner_(&owner) {}

  // The next operation logged as `line` fails with `err`.
  void FailOn(const std::string& line, int err) {
    if (owner_ != nullptr) return owner_->FailOn(line, err);
    std::lock_guard lock(mu_);
    fail_[line] = err;
  }

  void SetOpenFileLimit(int64_t limit) {
    if (owner_ != nullptr) return owner_->SetOpenFileLimit(limit);
    std::lock_guard lock(mu_);
    open_file_limit_ = limit;
  }

  std::vector<std::string> Log() {
    if (owner_ != nullptr) return owner_->Log();
    std::lock_guard lock(mu_);
    return log_;
  }
  void ClearLog() {
    if (owner_ != nullptr) return owner_->ClearLog();
    std::lock_guard lock(mu_);
    log_.clear();
  }

  Result<std::unique_ptr<FileSystem>> Beneath(const std::string& root, std::vector<std::string>* made) override {
    std::vector<std::string> mine;
    auto tree = base_.Beneath(root, &mine);
    for (const auto& d : mine) Record("mkdir " + Rel(d));
    if (made) made->insert(made->end(), mine.begin(), mine.end());
    QUARRIX_ASSIGN_OR_RETURN(auto opened, std::move(tree));
    return std::make_unique<RecordingFileSystem>(*this, std::move(opened));
  }

  Status MakeDirs(const std::string& dir, std::vector<std::string>* made) override {
    std::vector<std::string> mine;
    Status st = base_.MakeDirs(dir, &mine);
    for (const auto& d : mine) Record("mkdir " + Rel(d));
    if (made) made->insert(made->end(), mine.begin(), mine.end());
    return st;
  }
  bool Exists(const std::string& path) override { return base_.Exists(path); }

  Result<std::unique_ptr<NewFile>> Create(const std::string& target) override {
    if (int err = Record("create " + Rel(target))) return Fail(SysError("open", target, err));
    QUARRIX_ASSIGN_OR_RETURN(auto f, base_.Create(target));
    return std::make_unique<File>(*this, std::move(f));
  }

  Status SyncFiles(const std::vector<NewFile*>& files) override {
    std::string line = "datasync";
    std::vector<NewFile*> base;
    for (NewFile* f : files) {
      line += " " + Rel(f->target());
      base.push_back(static_cast<File*>(f)->base());
    }
    if (int err = Record(line)) return Fail(SysError("sync", files.front()->target(), err));
    return base_.SyncFiles(base);
  }

  Status SyncDir(const std::string& dir) override {
    if (int err = Record("syncdir " + Rel(dir))) return Fail(SysError("sync", dir, err));
    return base_.SyncDir(dir);
  }

  int64_t OpenFileLimit() override {
    if (owner_ != nullptr) return owner_->OpenFileLimit();
    {
      std::lock_guard lock(mu_);
      if (open_file_limit_) return *open_file_limit_;
    }
    return base_.OpenFileLimit();
  }

 private:
  class File : public NewFile {
   public:
    File(RecordingFileSystem& fs, std::unique_ptr<NewFile> base) : fs_(fs), base_(std::move(base)) {}
    ~File() override {
      if (!linked_) fs_.Record("discard " + fs_.Rel(target()));
    }
    Status Append(std::string_view data) override {
      if (int err = fs_.Record("write " + fs_.Rel(target()), true)) return Fail(SysError("write", target(), err));
      return base_->Append(data);
    }
    void StartWriteback() override {
      fs_.Record("writeback " + fs_.Rel(target()));
      base_->StartWriteback();
    }
    Status SyncData() override {
      if (int err = fs_.Record("datasync " + fs_.Rel(target()))) return Fail(SysError("sync", target(), err));
      return base_->SyncData();
    }
    Status Link() override {
      if (int err = fs_.Record("link " + fs_.Rel(target()))) {
        if (err == EEXIST) return Fail(AlreadyExists(target()));
        return Fail(SysError("link", target(), err));
      }
      Status st = base_->Link();
      linked_ = st.has_value();
      return st;
    }
    const std::string& target() const override { return base_->target(); }
    NewFile* base() const { return base_.get(); }

   private:
    RecordingFileSystem& fs_;
    std::unique_ptr<NewFile> base_;
    bool linked_ = false;
  };

  std::string Rel(const std::string& path) const {
    if (path == root_) return ".";
    if (path.starts_with(root_ + "/")) return path.substr(root_.size() + 1);
    return path;
  }

  // Logs `line` (once for a run of equal lines when `collapse`) and returns
  // the errno it is to fail with, or 0.
  int Record(const std::string& line, bool collapse = false) {
    if (owner_ != nullptr) return owner_->Record(line, collapse);
    std::lock_guard lock(mu_);
    if (!collapse || log_.empty() || log_.back() != line) log_.push_back(line);
    auto it = fail_.find(line);
    if (it == fail_.end()) return 0;
    int err = it->second;
    fail_.erase(it);
    return err;
  }

  std::unique_ptr<FileSystem> owned_;  // a tree of the owner's file system
  FileSystem& base_;
  std::string root_;
  RecordingFileSystem* owner_ = nullptr;  // whose log this one writes
  std::mutex mu_;
  std::vector<std::string> log_;
  std::map<std::string, int> fail_;
  std::optional<int64_t> open_file_limit_;
};

}  // namespace quarrix::local::testing

#endif  // QX_LOCAL_RECORDING_FILE_SYSTEM_H_
