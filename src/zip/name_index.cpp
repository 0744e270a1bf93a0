/*
 * Keeps entry indexes sorted by name and answers lookups by binary search. An equal-range search
 * decides between file, duplicate and missing, and a prefix search for the name plus "/" finds
 * directories that exist only through other names. The index points at the caller's entries rather
 * than holding copies of them.
 */
#include "zip/name_index.h"

#include <algorithm>
#include <string>

namespace quarrix::zip {

NameIndex::NameIndex(const std::vector<EntryInfo>& entries) : entries_(entries) {
  for (size_t i = 0; i < entries.size(); ++i) {
    if (!entries[i].name.empty()) sorted_.push_back(i);
  }
  // A stable sort keeps equal names in entry order.
  std::stable_sort(sorted_.begin(), sorted_.end(), [&](size_t a, size_t b) {
    return entries_[a].name < entries_[b].name;
  });
}

// Sorted names that start with `name` + "/" form one run that begins at the
// lower bound of that prefix: no need to store the implied directories.
bool NameIndex::HasChildren(std::string_view name) const {
  std::string prefix = std::string(name) + "/";
  auto it = std::lower_bound(
      sorted_.begin(), sorted_.end(), prefix,
      [&](size_t i, const std::string& key) { return entries_[i].name < key; });
  return it != sorted_.end() && entries_[*it].name.starts_with(prefix);
}

NameIndex::Hit NameIndex::Find(std::string_view name) const {
  if (name == ".") return {Kind::kDir};
  auto less = [&](size_t i, std::string_view key) { return entries_[i].name < key; };
  auto greater = [&](std::string_view key, size_t i) { return key < entries_[i].name; };
  auto lo = std::lower_bound(sorted_.begin(), sorted_.end(), name, less);
  auto hi = std::upper_bound(lo, sorted_.end(), name, greater);
  // Equal names sit side by side, so hi - lo counts the entries with exactly this name; two or
  // more make the name ambiguous.
  if (hi - lo > 1) return {Kind::kDuplicate};
  if (hi - lo == 1) {
    const EntryInfo& e = entries_[*lo];
    if (e.dir) return {Kind::kDir};
    if (HasChildren(name)) return {Kind::kDuplicate};
    return {Kind::kFile, *lo};
  }
  // With no exact entry, a name that prefixes others, as "win" does for "win/dir/f.txt", is an
  // implied directory.
  return {HasChildren(name) ? Kind::kDir : Kind::kMissing};
}

}  // namespace quarrix::zip
