// The hidden names of files being written where a file system cannot write
// a file without a name, and the clean-up of those that a process killed
// outright left behind. A name is a prefix of the caller's choice, 8
// hexadecimal digits and ".tmp": short, whatever the target's length.
#ifndef QX_LOCAL_HIDDEN_NAMES_H_
#define QX_LOCAL_HIDDEN_NAMES_H_

#include <cstdint>
#include <string>
#include <string_view>

namespace quarrix::local {

// `prefix`, 8 hexadecimal digits of `n`, ".tmp".
std::string HiddenName(std::string_view prefix, uint32_t n);
// Whether `name` has exactly the form HiddenName gives for `prefix`.
bool IsHiddenName(std::string_view prefix, std::string_view name);

// Unlinks the regular files with hidden names of `prefix` in the folder
// `dir_fd` (open for reading). Only for a folder that no other process is
// writing files in: the caller holds the folder's exclusive lock.
void RemoveLeftovers(int dir_fd, std::string_view prefix);

}  // namespace quarrix::local

#endif  // QX_LOCAL_HIDDEN_NAMES_H_
