#include "zip/names.h"

#include <algorithm>
#include <vector>

#include "base/strings.h"

namespace quarrix::zip {

std::string CleanPath(std::string_view p) {
  bool rooted = !p.empty() && p.front() == '/';
  std::vector<std::string_view> elems;
  size_t i = 0;
  while (i <= p.size()) {
    size_t j = std::min(p.find('/', i), p.size());
    std::string_view e = p.substr(i, j - i);
    i = j + 1;
    if (e.empty() || e == ".") continue;
    if (e != "..") {
      elems.push_back(e);
    } else if (!elems.empty() && elems.back() != "..") {
      elems.pop_back();
    } else if (!rooted) {
      elems.push_back(e);  // a relative path keeps the ".." it cannot resolve
    }
  }
  std::string out = rooted ? "/" : "";
  for (size_t k = 0; k < elems.size(); ++k) {
    if (k > 0) out += '/';
    out += elems[k];
  }
  return out.empty() ? "." : out;
}

std::string NormalizeName(std::string_view raw) {
  std::string s(raw);
  std::replace(s.begin(), s.end(), '\\', '/');
  std::string p = CleanPath(s);
  std::string_view v = p;
  if (!v.empty() && v.front() == '/') v.remove_prefix(1);
  while (v.starts_with("../")) v.remove_prefix(3);
  if (v == "." || v == "..") return "";
  return std::string(v);
}

bool ValidLookupName(std::string_view name) {
  if (!qx::ValidUtf8(name)) return false;
  if (name == ".") return true;
  size_t i = 0;
  while (i <= name.size()) {
    size_t j = std::min(name.find('/', i), name.size());
    std::string_view e = name.substr(i, j - i);
    if (e.empty() || e == "." || e == "..") return false;
    i = j + 1;
  }
  return true;
}

}  // namespace quarrix::zip
