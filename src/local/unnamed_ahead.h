// Unnamed files (O_TMPFILE) opened ahead on a thread of their own, for a
// tree that makes many files in one folder: opening one costs the writing
// thread a system call that the other core can make meanwhile. Files are
// opened ahead for the folder that asked last, once it has asked several
// times in a row; those not taken are closed, which leaves nothing on disk.
#ifndef QX_LOCAL_UNNAMED_AHEAD_H_
#define QX_LOCAL_UNNAMED_AHEAD_H_

#include <array>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "local/folder.h"

namespace quarrix::local {

// Opens an unnamed file in `folder`: O_RDWR, closed on exec, mode 0666
// before umask. -1 and errno as openat leaves them.
int OpenUnnamed(const Folder& folder);

class UnnamedAhead {
 public:
  // Folders asked for this many times in a row get files opened ahead.
  static constexpr int kAfterAsks = 8;
  // Files held ahead: at most kMostAhead, and no more than a 32nd of the
  // process's open-file limit `open_files` (none below 64).
  static constexpr size_t kMostAhead = 32;
  explicit UnnamedAhead(int64_t open_files);
  // Ends the thread, closing the files not taken.
  ~UnnamedAhead();
  UnnamedAhead(const UnnamedAhead&) = delete;
  UnnamedAhead& operator=(const UnnamedAhead&) = delete;

  // A descriptor of an unnamed file opened in `folder` (O_RDWR, mode 0666
  // before umask), now the caller's; -1 when none is ready: the caller
  // opens one itself, and gets its error if it fails.
  int Take(const std::shared_ptr<Folder>& folder);

 private:
  void Run();
  // Opens up to `n` (at most kMostAhead) unnamed files in `folder` into
  // `fds`, stopping at the first failure; how many it opened.
  static size_t Open(const Folder& folder, size_t n, std::array<int, kMostAhead>& fds);

  const size_t most_;
  std::mutex mu_;
  std::condition_variable wanted_;
  std::shared_ptr<Folder> folder_;  // the folder opened ahead for, or null
  int asks_ = 0;                    // its asks in a row
  std::vector<int> ready_;          // opened in folder_ (room for most_ made at once)
  bool failed_ = false;             // opening in folder_ failed: no more tries there
  bool working_ = false;            // the thread is opening files
  bool stop_ = false;
  bool no_thread_ = false;          // none could be started
  std::thread thread_;
};

}  // namespace quarrix::local

#endif  // QX_LOCAL_UNNAMED_AHEAD_H_
