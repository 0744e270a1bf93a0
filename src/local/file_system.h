// The file-system operations that result files need, behind an interface of
// our own, handed to whatever writes files, so that tests can record their
// order or make one of them fail. The real one: posix_file_system.h.
#ifndef QX_LOCAL_FILE_SYSTEM_H_
#define QX_LOCAL_FILE_SYSTEM_H_

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "quarrix/error.h"

namespace quarrix::local {

// A file being written that has no final name yet. Destroying it before
// Link() succeeded discards it and frees its space.
class NewFile {
 public:
  virtual ~NewFile() = default;

  // Appends `data`. Errors name the target: "write TARGET: reason".
  virtual Status Append(std::string_view data) = 0;
  // Starts writing back what was appended so far; does not wait.
  virtual void StartWriteback() = 0;
  // Waits until the appended data is on disk: "sync TARGET: reason".
  virtual Status SyncData() = 0;
  // Gives the file its target's name unless something is there:
  // AlreadyExists(target) then, and the file stays nameless.
  virtual Status Link() = 0;

  virtual const std::string& target() const = 0;
};

class FileSystem {
 public:
  virtual ~FileSystem() = default;

  // The output tree at `root`: `root` is made as MakeDirs does (adding the
  // folders made to `made`) and opened, links in it followed; the tree holds
  // it open and serves paths below it relative to it, never following a
  // symbolic link below it. Folders below it are opened once and held while
  // they are in use.
  virtual Result<std::unique_ptr<FileSystem>> Beneath(const std::string& root, std::vector<std::string>* made) = 0;

  // Creates `dir` and its missing ancestors with mode 0777 (before umask),
  // adding the ones it made to `made` (outermost first).
  virtual Status MakeDirs(const std::string& dir, std::vector<std::string>* made) = 0;
  // Whether anything (a symbolic link not followed) is at `path`. A tree
  // (Beneath) answers false without asking in a folder it made: naming a
  // file there (NewFile::Link) refuses a taken name all the same.
  virtual bool Exists(const std::string& path) = 0;
  // A new, empty file (mode 0666 before umask) that will be named `target`.
  // REQUIRES: the target's directory exists.
  virtual Result<std::unique_ptr<NewFile>> Create(const std::string& target) = 0;
  // Forces the data of `files` (made by this file system) to disk, issued
  // together: "sync TARGET: reason" for the first that failed.
  virtual Status SyncFiles(const std::vector<NewFile*>& files) = 0;
  // Forces the entries of directory `dir` to disk: "sync DIR: reason".
  virtual Status SyncDir(const std::string& dir) = 0;
  // The most files the process may hold open at once (INT64_MAX for no
  // limit): what bounds the files a batch keeps open.
  virtual int64_t OpenFileLimit() = 0;
};

}  // namespace quarrix::local

#endif  // QX_LOCAL_FILE_SYSTEM_H_
