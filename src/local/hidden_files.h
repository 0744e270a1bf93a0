// The hidden names of files being written where a file system cannot write
// a file without a name: a registry that a signal handler can sweep, and
// the clean-up of files that a process killed outright left behind.
#ifndef QX_LOCAL_HIDDEN_FILES_H_
#define QX_LOCAL_HIDDEN_FILES_H_

#include <cstdint>
#include <string>

namespace quarrix::local {

// ".qrx-XXXXXXXX.tmp", 8 hexadecimal digits of `n`: short, whatever the
// target's length.
std::string HiddenName(uint32_t n);
// Whether `name` has exactly the form HiddenName gives.
bool IsHiddenName(const char* name);

// A registered hidden file. Register before creating the file, so that no
// file exists unregistered; unregister once it is named or removed. Any
// number of files may be registered at once; only the first registration
// beyond each 1,024 allocates.
struct HiddenSlot;
HiddenSlot* RegisterHidden(int dir_fd, const std::string& name);
void UnregisterHidden(HiddenSlot* slot) noexcept;

// Unlinks every registered file. Async-signal-safe.
void RemoveHiddenFiles() noexcept;

// Unlinks the regular files with hidden names in the folder `dir_fd` (open
// for reading). Only for a folder that no other process is writing files
// in: the caller holds the folder's exclusive lock.
void RemoveLeftovers(int dir_fd);

}  // namespace quarrix::local

#endif  // QX_LOCAL_HIDDEN_FILES_H_
