/*
 * Turns stored entry names into the form that lookups use, and decides which names a caller may
 * look up.
 */
#include "zip/names.h"

#include <algorithm>

#include "base/path.h"
#include "base/strings.h"

namespace quarrix::zip {

std::string NormalizeName(std::string_view raw) {
  std::string s(raw);
  std::replace(s.begin(), s.end(), '\\', '/');
  std::string p = base::CleanPath(s);
  std::string_view v = p;
  // Dropping a leading "/" and then every leading "../" keeps the name relative: "/abs.txt" gives
  // "abs.txt".
  if (!v.empty() && v.front() == '/') v.remove_prefix(1);
  while (v.starts_with("../")) v.remove_prefix(3);
  if (v == "." || v == "..") return "";
  return std::string(v);
}

bool ValidLookupName(std::string_view name) {
  // A NUL would cut the name short wherever it becomes a file name.
  if (!base::ValidUtf8(name) || name.find('\0') != std::string_view::npos) return false;
  if (name == ".") return true;
  size_t i = 0;
  // The loop runs through i == size, so a trailing "/" produces a last, empty element and is
  // refused: "dir/" fails, and so does "".
  while (i <= name.size()) {
    size_t j = std::min(name.find('/', i), name.size());
    std::string_view e = name.substr(i, j - i);
    if (e.empty() || e == "." || e == "..") return false;
    i = j + 1;
  }
  return true;
}

}  // namespace quarrix::zip
