#include "local/posix_tree.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <map>
#include <optional>

#include "local/errors.h"
#include "local/paths.h"
#include "local/posix_file_system.h"
#include "local/unnamed_ahead.h"

namespace quarrix::local {
namespace {

// Folders held at once beyond those that files being written hold.
constexpr size_t kHeldFolders = 64;

class PosixTree : public FileSystem {
 public:
  PosixTree(std::shared_ptr<Folder> root, std::shared_ptr<PosixShared> shared) : shared_(std::move(shared)) {
    folders_[""] = std::move(root);
  }

  Result<std::unique_ptr<FileSystem>> Beneath(const std::string& root, std::vector<std::string>* made) override {
    QUARRIX_ASSIGN_OR_RETURN(auto folder, FolderAt(root, made));
    return NewPosixTree(std::move(folder), shared_);
  }

  Status MakeDirs(const std::string& dir, std::vector<std::string>* made) override {
    std::vector<std::string> none;
    QUARRIX_RETURN_IF_ERROR(FolderAt(dir, made != nullptr ? made : &none));
    return Ok();
  }

  bool Exists(const std::string& path) override {
    auto folder = FolderAt(ParentDir(path), nullptr);
    if (!folder) return false;
    // In a folder this run made, whatever is in the way (another entry of
    // this run, or another program's file) is refused with the same error
    // when the file is named: no need to ask.
    if ((*folder)->fresh()) return false;
    struct stat st;
    return fstatat((*folder)->fd(), BaseName(path).c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
  }

  Result<std::unique_ptr<NewFile>> Create(const std::string& target) override {
    QUARRIX_ASSIGN_OR_RETURN(auto folder, FolderAt(ParentDir(target), nullptr));
    return CreateIn(folder, target, BaseName(target), *shared_, &ahead_);
  }

  Status SyncFiles(const std::vector<NewFile*>& files) override { return SyncAll(files, shared_->flusher); }

  Status SyncDir(const std::string& dir) override {
    QUARRIX_ASSIGN_OR_RETURN(auto folder, FolderAt(dir, nullptr));
    return folder->Sync();
  }

  int64_t OpenFileLimit() override { return ProcessOpenFileLimit(); }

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
    if (!rel) return Fail(SysError("open", dir, EXDEV));
    if (auto it = folders_.find(*rel); it != folders_.end()) return it->second;
    std::string held = *rel;
    while (!held.empty() && !folders_.contains(held)) {
      size_t slash = held.rfind('/');
      held = slash == std::string::npos ? "" : held.substr(0, slash);
    }
    std::string_view rest = std::string_view(*rel).substr(held.empty() ? 0 : held.size() + 1);
    QUARRIX_ASSIGN_OR_RETURN(auto folder, folders_[held]->Below(rest, made));
    Hold(*rel, folder);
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

  const std::shared_ptr<PosixShared> shared_;
  std::map<std::string, std::shared_ptr<Folder>> folders_;  // by path below the root
  UnnamedAhead ahead_{ProcessOpenFileLimit()};
};

}  // namespace

std::unique_ptr<FileSystem> NewPosixTree(std::shared_ptr<Folder> root, std::shared_ptr<PosixShared> shared) {
  return std::make_unique<PosixTree>(std::move(root), std::move(shared));
}

}  // namespace quarrix::local
