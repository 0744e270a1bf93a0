/*
 * Builds hidden names from a caller's prefix, eight lowercase hexadecimal digits and ".tmp",
 * recognises exactly that form, and sweeps leftover regular files of that form from a folder.
 */
#include "local/hidden_names.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

namespace quarrix::local {
namespace {

constexpr std::string_view kHiddenSuffix = ".tmp";
constexpr size_t kHiddenDigits = 8;

bool IsHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

}  // namespace

std::string HiddenName(std::string_view prefix, uint32_t n) {
  char digits[kHiddenDigits + 1];
  // "%08x" always writes exactly 8 lowercase digits for a uint32_t, e.g. n = 255 gives "000000ff".
  std::snprintf(digits, sizeof digits, "%08x", static_cast<unsigned>(n));
  std::string name(prefix);
  name += digits;
  name += kHiddenSuffix;
  return name;
}

bool IsHiddenName(std::string_view prefix, std::string_view name) {
  // With a 3-byte prefix, only names of 3 + 8 + 4 = 15 bytes pass the length check.
  if (name.size() != prefix.size() + kHiddenDigits + kHiddenSuffix.size() || !name.starts_with(prefix) ||
      !name.ends_with(kHiddenSuffix)) {
    return false;
  }
  for (char c : name.substr(prefix.size(), kHiddenDigits)) {
    if (!IsHex(c)) return false;
  }
  return true;
}

void RemoveLeftovers(int dir_fd, std::string_view prefix) {
  // A descriptor of its own: reading the folder moves the offset.
  int fd = openat(dir_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  DIR* d = fdopendir(fd);
  if (d == nullptr) {
    close(fd);
    return;
  }
  while (dirent* e = readdir(d)) {
    if (!IsHiddenName(prefix, e->d_name)) continue;
    struct stat st;
    // Not following links, so a folder or symbolic link with a matching name is left alone.
    if (fstatat(dir_fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode)) {
      unlinkat(dir_fd, e->d_name, 0);
    }
  }
  closedir(d);
}

}  // namespace quarrix::local
