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

FileBatch::~FileBatch() = default;

Result<std::unique_ptr<NewFile>> FileBatch::Start(const std::string& target) {
  std::string dir = ParentDir(target);
  std::vector<std::string> made;
  Status dirs = fs_.MakeDirs(dir, &made);
  for (const auto& d : made) changed_dirs_.insert(ParentDir(d));
  if (!dirs) return std::unexpected(dirs.error());
  // Checked here so that a taken target costs no transfer; naming the file
  // checks again, atomically, in case one appeared meanwhile.
  if (fs_.Exists(target)) return std::unexpected(AlreadyExists(target));
  return fs_.Create(target);
}

Status FileBatch::Add(std::string name, std::unique_ptr<NewFile> file, int64_t bytes) {
  file->StartWriteback();
  files_.push_back({std::move(name), std::move(file)});
  bytes_ += bytes;
  if (files_.size() >= limits_.files || bytes_ >= limits_.bytes) return Publish();
  return Ok();
}

Status FileBatch::Flush(const std::vector<Entry>& files) {
  if (files.size() <= limits_.sync_each_up_to) {
    for (const auto& e : files) {
      if (auto st = e.file->SyncData(); !st) return st;
    }
    return Ok();
  }
  std::set<std::string> dirs;
  for (const auto& e : files) dirs.insert(ParentDir(e.file->target()));
  return fs_.SyncFileSystems(dirs);
}

Status FileBatch::Publish() {
  std::vector<Entry> files = std::move(files_);
  files_.clear();
  bytes_ = 0;
  // Nothing is named before its data is on disk: a failed flush leaves the
  // batch unnamed, discarded with `files`.
  Status outcome = files.empty() ? Ok() : Flush(files);
  for (size_t i = 0; outcome && i < files.size(); ++i) {
    if (auto st = files[i].file->Link(); !st) {
      outcome = std::unexpected(wrap_ ? wrap_(files[i].name, st.error()) : st.error());
      break;
    }
    changed_dirs_.insert(ParentDir(files[i].file->target()));
  }
  std::set<std::string> dirs = std::move(changed_dirs_);
  changed_dirs_.clear();
  for (const auto& dir : dirs) {
    if (auto st = fs_.SyncDir(dir); !st && outcome) outcome = st;
  }
  return outcome;
}

}  // namespace quarrix::local
