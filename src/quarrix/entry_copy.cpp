/*
 * Copies selected zip entries into files of a local batch, in the order they sit in the archive.
 * ArchiveOrder sorts names by local header offset, and ReadEnds turns that order into a read limit
 * per name. CopyEntries hands each limit to the reader, then downloadFileFromZip streams that
 * entry through CopyEntry into a new batch file. The loop stops at the first failing entry.
 */
#include "quarrix/entry_copy.h"

#include <algorithm>
#include <array>

namespace quarrix {
namespace {

// Copies `entry` into `file`, reporting progress and heeding `opts.ctx`.
Status CopyEntry(ReadCloser& entry, local::NewFile& file, std::string_view name, int64_t size,
                 const DownloadOptions& opts, int64_t& written) {
  std::array<char, 64 * 1024> buf;
  DownloadProgress p{name, 0, size};
  for (;;) {
    QUARRIX_RETURN_IF_ERROR(opts.ctx.Err());
    QUARRIX_ASSIGN_OR_RETURN(size_t n, entry.Read(buf));
    if (n == 0) return Ok();
    QUARRIX_RETURN_IF_ERROR(file.Append(std::string_view(buf.data(), n)));
    p.written += static_cast<int64_t>(n);
    // Updated after each append, so the caller still has the byte count if a later read or append
    // fails.
    written = p.written;
    if (opts.progress) opts.progress(p);
  }
}

// Copies the entry `name` into a new file for `target` and adds it, complete
// and verified, to `batch`, which names it with the rest of its batch.
Status downloadFileFromZip(zip::Archive& archive, std::string_view name, const std::string& target,
                           const DownloadOptions& opts, local::FileBatch& batch) {
  int64_t written = 0;
  auto file = [&]() -> Result<std::unique_ptr<local::NewFile>> {
    QUARRIX_ASSIGN_OR_RETURN(auto entry, archive.OpenEntry(name));
    QUARRIX_ASSIGN_OR_RETURN(auto file, batch.Start(target));
    auto size = archive.UncompressedSize(name);
    // An unknown size, or one above INT64_MAX, is reported to progress as -1.
    int64_t shown = size && *size <= INT64_MAX ? static_cast<int64_t>(*size) : -1;
    auto copied = CopyEntry(*entry, *file, name, shown, opts, written);
    (void)entry->Close();
    QUARRIX_RETURN_IF_ERROR(copied);  // the file goes unnamed
    return file;
  }();
  if (!file) return Fail(CouldNotDownload(name, file.error()));
  // A full batch is published here; its errors name their own file.
  return batch.Add(std::string(name), std::move(*file), written);
}

}  // namespace

Error CouldNotDownload(std::string_view name, const Error& cause) {
  return Error::Wrap("could not download file " + std::string(name) + ": " + cause.message(), cause);
}

std::vector<std::string> ArchiveOrder(const ExportJob& job, const zip::Archive& archive) {
  std::vector<std::pair<int64_t, std::string>> order;
  for (const auto& [name, _] : job.Download_content) {
    // A name without a local header offset gets -1, so it sorts before every placed name;
    // stable_sort keeps such ties in their original order.
    order.emplace_back(archive.LocalHeaderOffset(name).value_or(-1), name);
  }
  std::stable_sort(order.begin(), order.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<std::string> names;
  for (auto& [_, name] : order) names.push_back(std::move(name));
  return names;
}

std::vector<int64_t> ReadEnds(const zip::Archive& archive, std::span<const std::string> names) {
  std::vector<int64_t> headers;
  for (const auto& name : names) {
    if (auto at = archive.LocalHeaderOffset(name)) headers.push_back(*at);
  }
  std::vector<int64_t> ends = archive.SpanEnds(headers);
  // Walking backwards lets merges chain. With ends 900 and 2000 and the next header at 1000, the
  // gap is 100; if that is within shortSeekBytes, the first end becomes 2000 and one read covers
  // both entries.
  for (size_t i = ends.size(); i-- > 1;) {
    int64_t gap = headers[i] - ends[i - 1];
    if (gap >= 0 && gap <= rangehttp::shortSeekBytes) ends[i - 1] = ends[i];
  }
  // Relies on names listing unplaced entries first, as ArchiveOrder yields, so each -1 lines up
  // with one of them.
  std::vector<int64_t> out(names.size() - headers.size(), -1);  // the unplaced come first
  out.insert(out.end(), ends.begin(), ends.end());
  return out;
}

Status CopyEntries(OpenZip& zip, const std::vector<std::string>& names, const TargetFn& target,
                   const DownloadOptions& opts, local::FileBatch& batch) {
  std::vector<int64_t> ends = ReadEnds(*zip.archive, names);
  for (size_t i = 0; i < names.size(); ++i) {
    // Set before each download so the reader knows how far this entry's read may go; the limit is
    // -1 for an entry without an offset.
    zip.reader->WillReadUpTo(ends[i]);
    QUARRIX_RETURN_IF_ERROR(downloadFileFromZip(*zip.archive, names[i], target(names[i]), opts, batch));
  }
  return Ok();
}

}  // namespace quarrix
