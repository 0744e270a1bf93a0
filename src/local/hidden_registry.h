// The hidden files being written, in a registry that a signal handler can
// sweep: where a file system cannot write a file without a name, an
// interrupted process removes them before it dies.
#ifndef QX_LOCAL_HIDDEN_REGISTRY_H_
#define QX_LOCAL_HIDDEN_REGISTRY_H_

#include <string>

namespace quarrix::local {

// A registered hidden file. Register before creating the file, so that no
// file exists unregistered; unregister once it is named or removed. Any
// number of files may be registered at once; only the first registration
// beyond each 1,024 allocates. A name longer than NAME_MAX bytes is cut
// (no file system takes one).
struct HiddenSlot;
HiddenSlot* RegisterHidden(int dir_fd, const std::string& name);
void UnregisterHidden(HiddenSlot* slot) noexcept;

// Unlinks every registered file. Async-signal-safe.
void RemoveHiddenFiles() noexcept;

}  // namespace quarrix::local

#endif  // QX_LOCAL_HIDDEN_REGISTRY_H_
