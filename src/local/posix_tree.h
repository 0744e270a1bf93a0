// The output tree below a folder held open: every path below it is reached
// from a folder already open, never following a symbolic link on the way.
#ifndef QX_LOCAL_POSIX_TREE_H_
#define QX_LOCAL_POSIX_TREE_H_

#include <memory>

#include "local/file_system.h"
#include "local/folder.h"
#include "local/posix_file.h"

namespace quarrix::local {

// The tree at `root`, making its files as `shared` says.
std::unique_ptr<FileSystem> NewPosixTree(std::shared_ptr<Folder> root, std::shared_ptr<PosixShared> shared);

}  // namespace quarrix::local

#endif  // QX_LOCAL_POSIX_TREE_H_
