/*
 * Opens a ZIP over a random-access source and serves its entries. Open reads the end records, then
 * the central directory, and keeps the entries, the directory's offset and a name index over them.
 * Lookup turns a name into an entry's position, -1 for a directory, or an error, and every query
 * and OpenEntry goes through it. OpenEntry reads the entry's local header, finds where its data
 * starts and hands an EntryReader what it needs, together with a shared owner that keeps the
 * archive, and any source given, alive while the stream is read.
 */
#include "zip/archive.h"

#include <algorithm>
#include <array>
#include <unordered_set>
#include <utility>

#include "zip/central_directory.h"
#include "zip/end_record.h"
#include "zip/entry_reader.h"
#include "zip/format.h"
#include "zip/names.h"
#include "zip/source.h"

namespace quarrix::zip {
namespace {

// What OpenEntry gives for a directory: it opens, so that callers see the
// failure where they read, as with a directory on disk.
class DirReader : public ReadCloser {
 public:
  // The error is built once, as "read <name>: " over ErrIsDir, so that callers can still test it
  // with Is(ErrIsDir).
  explicit DirReader(std::string_view name)
      : err_(Error::Wrap("read " + std::string(name) + ": " + ErrIsDir.message(),
                         ErrIsDir)) {}
  // Every Read fails with the same error; Close has nothing to release.
  Result<size_t> Read(std::span<char>) override { return Fail(err_); }
  Status Close() override { return Ok(); }

 private:
  Error err_;
};

// The "open <name>: " prefix keeps `cause` wrapped, so Is(ErrNotExist) and the like still hold.
Error LookupError(std::string_view name, const Error& cause) {
  return Error::Wrap("open " + std::string(name) + ": " + cause.message(), cause);
}

}  // namespace

Archive::Archive(std::shared_ptr<ReaderAt> src, int64_t size, int64_t directory,
                 std::vector<EntryInfo> entries)
    : src_(std::move(src)), size_(size), directory_(directory), entries_(std::move(entries)),
      index_(entries_) {}

Result<std::shared_ptr<Archive>> Archive::Open(std::shared_ptr<ReaderAt> src,
                                               int64_t size) {
  // A negative size is refused before any read of the source.
  if (size < 0) return Fail(ErrNegativeSize);
  // loc.offset, the directory's start, becomes directory_, the bound that SpanEnds falls back to.
  QUARRIX_ASSIGN_OR_RETURN(DirectoryLocation loc, ReadEndRecords(*src, size));
  QUARRIX_ASSIGN_OR_RETURN(std::vector<EntryInfo> entries, ReadCentralDirectory(*src, size, loc));
  return std::shared_ptr<Archive>(
      new Archive(std::move(src), size, loc.offset, std::move(entries)));
}

Result<int64_t> Archive::Lookup(std::string_view name) const {
  if (!ValidLookupName(name)) return Fail(LookupError(name, ErrInvalid));
  NameIndex::Hit hit = index_.Find(name);
  switch (hit.kind) {
    case NameIndex::Kind::kFile: return static_cast<int64_t>(hit.entry);
    case NameIndex::Kind::kDir: return -1;
    // A name held by more than one entry fails rather than picking one of them.
    case NameIndex::Kind::kDuplicate: return Fail(LookupError(name, ErrDuplicate));
    case NameIndex::Kind::kMissing: break;
  }
  return Fail(LookupError(name, ErrNotExist));
}

std::optional<int64_t> Archive::LocalHeaderOffset(std::string_view name) const {
  auto i = Lookup(name);
  // A directory, a bad name or a missing one gives nullopt alike.
  if (!i || *i < 0) return std::nullopt;
  return entries_[static_cast<size_t>(*i)].header_offset;
}

std::optional<uint64_t> Archive::UncompressedSize(std::string_view name) const {
  auto i = Lookup(name);
  if (!i || *i < 0) return std::nullopt;
  return entries_[static_cast<size_t>(*i)].uncompressed_size;
}

bool Archive::Deflated(std::string_view name) const {
  auto i = Lookup(name);
  return i && *i >= 0 && entries_[static_cast<size_t>(*i)].method == format::kMethodDeflated;
}

// `headers` must be sorted ascending for lower_bound. Example: headers {0, 500}, entries at 0, 200
// and 500, directory at 900: 0 finds begin and is skipped, 200 and 500 both land on index 0, so
// ends are {200, 900}.
std::vector<int64_t> Archive::SpanEnds(std::span<const int64_t> headers) const {
  std::vector<int64_t> ends(headers.size(), directory_);
  // One pass over the directory: each header closes the span of the
  // nearest given header before it.
  for (const EntryInfo& e : entries_) {
    // The first given header not before this entry; an entry at a given header closes the span of
    // the one before it.
    auto next = std::lower_bound(headers.begin(), headers.end(), e.header_offset);
    if (next == headers.begin()) continue;
    auto i = static_cast<size_t>(next - headers.begin()) - 1;
    ends[i] = std::min(ends[i], e.header_offset);
  }
  return ends;
}

Result<std::unique_ptr<ReadCloser>> Archive::OpenEntry(std::string_view name) {
  QUARRIX_ASSIGN_OR_RETURN(int64_t i, Lookup(name));
  if (i < 0) return std::make_unique<DirReader>(name);
  return OpenFile(entries_[static_cast<size_t>(i)], *src_, shared_from_this());
}

Result<std::unique_ptr<ReadCloser>> Archive::OpenEntry(std::string_view name, std::shared_ptr<ReaderAt> src) {
  QUARRIX_ASSIGN_OR_RETURN(int64_t i, Lookup(name));
  if (i < 0) return std::make_unique<DirReader>(name);
  // The reference is taken before `src` is moved into the owner pair.
  ReaderAt& from = *src;
  // The stream holds both the archive and `src`.
  auto keep = std::make_shared<std::pair<std::shared_ptr<Archive>, std::shared_ptr<ReaderAt>>>(shared_from_this(),
                                                                                              std::move(src));
  return OpenFile(entries_[static_cast<size_t>(i)], from, std::move(keep));
}

Result<std::unique_ptr<ReadCloser>> Archive::OpenFile(const EntryInfo& e, ReaderAt& src,
                                                      std::shared_ptr<const void> keep) {
  using namespace format;
  // Checked before the header is read: an entry we cannot decode costs no
  // request.
  if (e.method != kMethodStored && e.method != kMethodDeflated) {
    // Only stored and deflated entries can be read.
    return Fail(ErrAlgorithm);
  }
  std::array<char, kLocalHeaderLen> h;
  QUARRIX_RETURN_IF_ERROR(ReadFullAt(src, h, e.header_offset));
  if (Le32(h.data()) != kLocalHeaderSig) return Fail(ErrFormat);
  // Data starts after the fixed header, the name (length at byte 26) and the extra field (length
  // at byte 28); e.g. a header at 100 with a 5-byte name and no extra gives 100 + kLocalHeaderLen
  // + 5.
  int64_t data = e.header_offset + kLocalHeaderLen + Le16(h.data() + 26) +
                 Le16(h.data() + 28);
  // Streaming writers that use ZIP64 mark the local sizes so; their
  // descriptor then holds 8-byte sizes even for small entries.
  bool zip64_descriptor = e.zip64_sizes || Le32(h.data() + 18) == kMax32 ||
                          Le32(h.data() + 22) == kMax32;
  return std::make_unique<EntryReader>(std::move(keep), src, size_, e, data,
                                       zip64_descriptor, inflater_);
}

std::vector<std::string> Archive::Names() const {
  std::vector<std::string> names;
  std::unordered_set<std::string_view> seen;
  for (const EntryInfo& e : entries_) {
    // Empty names, directories and repeats are left out; a repeated name keeps the place of its
    // first entry.
    if (e.name.empty() || e.dir || !seen.insert(e.name).second) continue;
    names.push_back(e.name);
  }
  return names;
}

}  // namespace quarrix::zip
