#include "local/file_batch.h"

#include <sys/resource.h>

#include <algorithm>

#include "local/local_file.h"

namespace quarrix::local {

BatchLimits DefaultBatchLimits() {
  BatchLimits limits;
  rlimit nofile{};
  if (getrlimit(RLIMIT_NOFILE, &nofile) == 0 && nofile.rlim_cur != RLIM_INFINITY) {
    // Room for the connections, the terminal and the library's own files.
    rlim_t spare = nofile.rlim_cur > 64 ? (nofile.rlim_cur - 64) / 2 : 1;
    limits.files = std::clamp<size_t>(static_cast<size_t>(spare), 1, limits.files);
  }
  return limits;
}

FileBatch::FileBatch(FileSystem& fs, WrapFn wrap, BatchLimits limits)
    : fs_(fs), wrap_(std::move(wrap)), limits_(limits) {}

FileBatch::FileBatch(FileSystem& fs, std::string root, WrapFn wrap, BatchLimits limits)
    : fs_(fs), root_(std::move(root)), wrap_(std::move(wrap)), limits_(limits) {}

FileBatch::~FileBatch() = default;

namespace {
bool IsBelow(const std::string& root, const std::string& path) {
  if (root.empty()) return false;
  if (root == ".") return !path.starts_with("/") && !path.starts_with("../") && path != "..";
  if (root == "/") return path.starts_with("/");
  return path.starts_with(root + "/");
}
}  // namespace

Result<FileSystem*> FileBatch::TreeOf(const std::string& target) {
  std::string root = IsBelow(root_, target) ? root_ : ParentDir(target);
  if (auto it = trees_.find(root); it != trees_.end()) return it->second.get();
  std::vector<std::string> made;
  auto tree = fs_.Beneath(root, &made);
  for (const auto& d : made) changed_dirs_.emplace(ParentDir(d), &fs_);
  if (!tree) return std::unexpected(tree.error());
  return trees_.emplace(root, std::move(*tree)).first->second.get();
}

Result<std::unique_ptr<NewFile>> FileBatch::Start(const std::string& target) {
  auto tree = TreeOf(target);
  if (!tree) return std::unexpected(tree.error());
  std::string dir = ParentDir(target);
  std::vector<std::string> made;
  Status dirs = (*tree)->MakeDirs(dir, &made);
  for (const auto& d : made) changed_dirs_.emplace(ParentDir(d), *tree);
  if (!dirs) return std::unexpected(dirs.error());
  // Checked here so that a taken target costs no transfer; naming the file
  // checks again, atomically, in case one appeared meanwhile.
  if ((*tree)->Exists(target)) return std::unexpected(AlreadyExists(target));
  return (*tree)->Create(target);
}

Status FileBatch::Add(std::string name, std::unique_ptr<NewFile> file, int64_t bytes) {
  auto tree = TreeOf(file->target());  // open since Start
  if (!tree) return std::unexpected(tree.error());
  file->StartWriteback();
  files_.push_back({std::move(name), std::move(file), *tree});
  bytes_ += bytes;
  if (files_.size() >= limits_.files || bytes_ >= limits_.bytes) return Name();
  return Ok();
}

Status FileBatch::Flush(const std::vector<Entry>& files) {
  if (files.size() <= limits_.sync_each_up_to) {
    for (const auto& e : files) {
      if (auto st = e.file->SyncData(); !st) return st;
    }
    return Ok();
  }
  std::vector<NewFile*> all;
  all.reserve(files.size());
  for (const auto& e : files) all.push_back(e.file.get());
  return files.front().tree->SyncFiles(all);
}

// Flushes the batch's files and names them.
Status FileBatch::Name() {
  std::vector<Entry> files = std::move(files_);
  files_.clear();
  bytes_ = 0;
  if (files.empty()) return Ok();
  // Nothing is named before its data is on disk: a failed flush leaves the
  // batch unnamed, discarded with `files`.
  if (auto st = Flush(files); !st) return st;
  for (auto& e : files) {
    if (auto st = e.file->Link(); !st) {
      return std::unexpected(wrap_ ? wrap_(e.name, st.error()) : st.error());
    }
    changed_dirs_.emplace(ParentDir(e.file->target()), e.tree);
  }
  return Ok();
}

Status FileBatch::Publish() {
  Status outcome = Name();
  auto dirs = std::move(changed_dirs_);
  changed_dirs_.clear();
  for (const auto& [dir, fs] : dirs) {
    if (auto st = fs->SyncDir(dir); !st && outcome) outcome = st;
  }
  return outcome;
}

}  // namespace quarrix::local
