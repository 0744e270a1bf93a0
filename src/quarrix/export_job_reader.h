// A fast way through the job record's JSON that builds no document: the
// record's fields are taken as the parser meets them. It handles documents
// that decode cleanly and have no repeated names; anything else (a type
// that does not fit, a repeated name, bad syntax) it leaves to the general
// decoder, which gives the exact error and the same result.
#ifndef QX_QUARRIX_EXPORT_JOB_READER_H_
#define QX_QUARRIX_EXPORT_JOB_READER_H_

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace quarrix {

// The fields a document set; absent ones were not in it (or were null).
struct JobFields {
  std::optional<std::string> id, status, download_url, preview_url;
  std::optional<std::map<std::string, int64_t>> download_content;
  std::optional<int64_t> price;
  bool null = false;  // the whole document is null
};

// The fields of `text`, or nullopt when the general decoder must judge it.
std::optional<JobFields> ReadJobFields(std::string_view text);

}  // namespace quarrix

#endif  // QX_QUARRIX_EXPORT_JOB_READER_H_
