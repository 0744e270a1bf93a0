// A folder of the output tree held open by its descriptor, and the walk to
// the folders below it, which never follows a symbolic link: once a folder
// is open, moving it or putting a link in its place changes nothing for
// the files made in it.
#ifndef QX_LOCAL_FOLDER_H_
#define QX_LOCAL_FOLDER_H_

#include <atomic>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "quarrix/error.h"

namespace quarrix::local {

// What the kernel was found to lack, learnt once per file system and shared
// by its folders and the files made in them.
struct KernelGaps {
  std::atomic<bool> no_openat2{false};    // no openat2: folders are walked name by name
  std::atomic<bool> link_by_proc{false};  // unnamed files are named through /proc only
};

class Folder {
 public:
  // Opens the folder at `path`; links in the path are followed (whoever
  // named it chose it): "OP PATH: reason", `op` the operation the folder is
  // opened for. The folders below it share `gaps`.
  static Result<std::shared_ptr<Folder>> Open(const std::string& path, std::shared_ptr<KernelGaps> gaps,
                                              std::string_view op = "open");

  Folder(int fd, bool readable, std::string path, std::shared_ptr<KernelGaps> gaps)
      : fd_(fd), readable_(readable), path_(std::move(path)), gaps_(std::move(gaps)) {}
  ~Folder();
  Folder(const Folder&) = delete;
  Folder& operator=(const Folder&) = delete;

  // The folder `rel` below this one (names joined by "/", none "." or
  // ".."), opened without following a symbolic link anywhere in `rel`.
  // With `made` given, missing folders are made (mode 0777 before umask)
  // and added to it, outermost first. Errors: "mkdir PATH: not a directory"
  // for something else in the way, "open PATH: reason" otherwise (a
  // symbolic link: "too many levels of symbolic links").
  Result<std::shared_ptr<Folder>> Below(std::string_view rel, std::vector<std::string>* made);

  // For calls relative to this folder. Only a path descriptor (O_PATH)
  // where the folder may be searched but not read, as in a drop-box.
  int fd() const { return fd_; }
  const std::string& path() const { return path_; }
  KernelGaps& gaps() const { return *gaps_; }
  // The path of `rel` below this folder.
  std::string PathOf(std::string_view rel) const;

  // Forces the folder's entries to disk: "sync PATH: reason". A folder that
  // cannot be read is flushed with its whole file system, through a
  // descriptor of something made in it (see Witness); with nothing made in
  // it, nothing of ours needs flushing.
  Status Sync();
  // Tells the folder that the open file or folder `fd` is in it; it keeps a
  // copy of the descriptor if it will need one to flush itself.
  void Witness(int fd);

  // Made by this run: whatever is in it, this run put there, or another
  // program did meanwhile.
  bool fresh() const { return fresh_; }

  // Before the first file is made in it: takes a shared lock on the folder
  // for as long as it is held, so that no other run sweeps it meanwhile;
  // where no other run holds one, first removes the hidden files of
  // `hidden_prefix` (see hidden_names.h) that a run killed outright left
  // behind.
  void PrepareForFiles(std::string_view hidden_prefix);

 private:
  // One name below this folder, made where missing when `made` is given.
  Result<std::shared_ptr<Folder>> Child(std::string_view name, std::vector<std::string>* made);

  int fd_;
  bool readable_;
  std::string path_;
  std::shared_ptr<KernelGaps> gaps_;
  int witness_ = -1;
  bool prepared_ = false;
  bool fresh_ = false;  // made by this run
};

}  // namespace quarrix::local

#endif  // QX_LOCAL_FOLDER_H_
