// New files on a POSIX file system: written without a name (O_TMPFILE)
// where the file system allows, so that a kill, a crash or a power loss
// leaves no temporary file behind, and under a short hidden name elsewhere
// (registered for the signal handler's sweep, and removed by the next run
// that writes files in the same folder, should a kill leave one).
#ifndef QX_LOCAL_POSIX_FILE_H_
#define QX_LOCAL_POSIX_FILE_H_

#include <memory>
#include <string>
#include <vector>

#include "local/file_system.h"
#include "local/flush.h"
#include "local/folder.h"
#include "quarrix/error.h"

namespace quarrix::local {

class UnnamedAhead;

// What a POSIX file system and the trees below it share.
struct PosixShared {
  PosixShared(bool unnamed, std::string hidden_prefix) : unnamed(unnamed), hidden_prefix(std::move(hidden_prefix)) {}

  const bool unnamed;               // files are first tried without a name
  const std::string hidden_prefix;  // else their names start with this
  Flusher flusher;                  // for the batches of their files
  // What the kernel lacks, learnt by the first folder or file that needs it.
  const std::shared_ptr<KernelGaps> gaps = std::make_shared<KernelGaps>();
};

// Whether a file made without a name can be given one by this process
// (through /proc/self/fd where the kernel needs it). Asks the system each
// time.
bool CanNameUnnamedFiles();

// A new file named `name` in `folder` once linked; `target` names it in
// errors. An unnamed one is taken from `ahead` where it has one ready.
Result<std::unique_ptr<NewFile>> CreateIn(const std::shared_ptr<Folder>& folder, const std::string& target,
                                          std::string name, const PosixShared& shared,
                                          UnnamedAhead* ahead = nullptr);

// Forces the data of `files` to disk, those made here issued together
// through `flusher`: "sync TARGET: reason" for the first that failed.
Status SyncAll(const std::vector<NewFile*>& files, Flusher& flusher);

}  // namespace quarrix::local

#endif  // QX_LOCAL_POSIX_FILE_H_
