/*
 * CleanPath splits the path on '/', keeps a stack of elements, then joins the stack, with a
 * leading slash for a rooted path.
 */
#include "base/path.h"

#include <algorithm>
#include <vector>

namespace quarrix::base {

std::string CleanPath(std::string_view p) {
  bool rooted = !p.empty() && p.front() == '/';
  std::vector<std::string_view> elems;
  size_t i = 0;
  // Using <= also visits the element after the last slash; for "a/", that element is empty and
  // skipped.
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
  // An empty result means nothing remained, so a relative path yields ".".
  return out.empty() ? "." : out;
}

}  // namespace quarrix::base
