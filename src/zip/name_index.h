// Lookup of normalised names among an archive's entries, including the
// directories that only exist as the leading part of other names.
#ifndef QX_ZIP_NAME_INDEX_H_
#define QX_ZIP_NAME_INDEX_H_

#include <cstddef>
#include <string_view>
#include <vector>

#include "zip/entry_info.h"

namespace quarrix::zip {

class NameIndex {
 public:
  // Entries with an empty name are left out.
  // REQUIRES: `entries` outlives the index and does not change.
  explicit NameIndex(const std::vector<EntryInfo>& entries);

  enum class Kind { kFile, kDir, kDuplicate, kMissing };
  struct Hit {
    Kind kind;
    size_t entry = 0;  // the entry's index, for kFile
  };

  // A name that several entries share is ambiguous, and so is a file that
  // other names also use as a directory: both give kDuplicate rather than
  // one of the candidates.
  // REQUIRES: ValidLookupName(name).
  Hit Find(std::string_view name) const;

 private:
  bool HasChildren(std::string_view name) const;

  const std::vector<EntryInfo>& entries_;
  std::vector<size_t> sorted_;  // entry indexes ordered by name, then index
};

}  // namespace quarrix::zip

#endif  // QX_ZIP_NAME_INDEX_H_
