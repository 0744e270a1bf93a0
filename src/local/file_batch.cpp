#include "local/file_batch.h"

#include <algorithm>
#include <system_error>
#include <utility>

#include "local/errors.h"
#include "local/paths.h"

namespace quarrix::local {

BatchLimits BatchLimitsFor(int64_t open_files) {
  BatchLimits limits;
  limits.name_behind = true;
  // Room for the connections, the terminal and the library's own files;
  // then two descriptors a file, for two batches.
  int64_t spare = open_files > 64 ? (open_files - 64) / 4 : 1;
  limits.files = static_cast<size_t>(std::clamp<int64_t>(spare, 1, static_cast<int64_t>(limits.files)));
  return limits;
}

FileBatch::FileBatch(FileSystem& fs, WrapFn wrap, std::optional<BatchLimits> limits)
    : FileBatch(fs, std::string(), std::move(wrap), limits) {}

FileBatch::FileBatch(FileSystem& fs, std::string root, WrapFn wrap, std::optional<BatchLimits> limits)
    : fs_(fs),
      root_(std::move(root)),
      wrap_(std::move(wrap)),
      limits_(limits ? *limits : BatchLimitsFor(fs.OpenFileLimit())) {}

FileBatch::~FileBatch() {
  try {
    (void)AwaitBehind();
  } catch (...) {
    // nothing to report it to
  }
}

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
  QUARRIX_ASSIGN_OR_RETURN(auto opened, std::move(tree));
  return trees_.emplace(root, std::move(opened)).first->second.get();
}

Result<std::unique_ptr<NewFile>> FileBatch::Start(const std::string& target) {
  QUARRIX_ASSIGN_OR_RETURN(FileSystem * tree, TreeOf(target));
  std::vector<std::string> made;
  Status dirs = tree->MakeDirs(ParentDir(target), &made);
  for (const auto& d : made) changed_dirs_.emplace(ParentDir(d), tree);
  QUARRIX_RETURN_IF_ERROR(dirs);
  // Checked here so that a taken target costs no transfer; naming the file
  // checks again, atomically, in case one appeared meanwhile (and alone in
  // a folder made for these files).
  if (tree->Exists(target)) return Fail(AlreadyExists(target));
  return tree->Create(target);
}

Status FileBatch::Add(std::string name, std::unique_ptr<NewFile> file, int64_t bytes) {
  QUARRIX_ASSIGN_OR_RETURN(FileSystem * tree, TreeOf(file->target()));  // open since Start
  file->StartWriteback();
  files_.push_back({std::move(name), std::move(file), tree});
  bytes_ += bytes;
  if (files_.size() < limits_.files && bytes_ < limits_.bytes) return Ok();
  return limits_.name_behind ? NameBehind() : Name();
}

Status FileBatch::Flush(const std::vector<Entry>& files) {
  if (files.size() <= limits_.sync_each_up_to) {
    for (const auto& e : files) QUARRIX_RETURN_IF_ERROR(e.file->SyncData());
    return Ok();
  }
  std::vector<NewFile*> all;
  all.reserve(files.size());
  for (const auto& e : files) all.push_back(e.file.get());
  return files.front().tree->SyncFiles(all);
}

Status FileBatch::NameAll(std::vector<Entry>& files, ChangedDirs& changed) {
  if (files.empty()) return Ok();
  // Nothing is named before its data is on disk: a failed flush leaves the
  // batch unnamed, discarded with `files`.
  QUARRIX_RETURN_IF_ERROR(Flush(files));
  for (auto& e : files) {
    if (auto st = e.file->Link(); !st) return Fail(wrap_ ? wrap_(e.name, st.error()) : st.error());
    changed.emplace(ParentDir(e.file->target()), e.tree);
  }
  files.clear();
  return Ok();
}

std::vector<FileBatch::Entry> FileBatch::TakeOpenBatch() {
  std::vector<Entry> files = std::move(files_);
  files_.clear();
  bytes_ = 0;
  return files;
}

Status FileBatch::Name() {
  std::vector<Entry> files = TakeOpenBatch();
  return NameAll(files, changed_dirs_);
}

Status FileBatch::NameBehind() {
  std::vector<Entry> files = TakeOpenBatch();
  // After a failure to name a file before these, they are discarded.
  QUARRIX_RETURN_IF_ERROR(AwaitBehind());
  behind_.files = std::move(files);
  try {
    behind_.thread = std::thread([this] {
      try {
        behind_.outcome = NameAll(behind_.files, behind_.changed);
      } catch (...) {
        behind_.thrown = std::current_exception();
      }
      behind_.files.clear();
    });
  } catch (const std::system_error&) {
    // No thread to spare: named here, then.
    files = std::move(behind_.files);
    behind_.files.clear();
    return NameAll(files, changed_dirs_);
  }
  return Ok();
}

Status FileBatch::AwaitBehind() {
  if (!behind_.thread.joinable()) return Ok();
  behind_.thread.join();
  changed_dirs_.merge(behind_.changed);
  behind_.changed.clear();
  if (behind_.thrown) std::rethrow_exception(std::exchange(behind_.thrown, nullptr));
  return std::exchange(behind_.outcome, Ok());
}

Status FileBatch::Publish() {
  std::vector<Entry> files = TakeOpenBatch();
  // After a failure to name a file before these, they are discarded.
  Status outcome = AwaitBehind();
  if (outcome) outcome = NameAll(files, changed_dirs_);
  auto dirs = std::move(changed_dirs_);
  changed_dirs_.clear();
  for (const auto& [dir, fs] : dirs) {
    if (auto st = fs->SyncDir(dir); !st && outcome) outcome = st;
  }
  return outcome;
}

}  // namespace quarrix::local
