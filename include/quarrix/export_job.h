/// @file
/// The service's record of one export job, and the copying of its result
/// files out of the job's remote ZIP archive (whose options, errors and
/// clean-up are in quarrix/download.h, included here).
#include "quarrix/export.h"  // first: the language check
#if !defined(QUARRIX_EXPORT_JOB_H_) && defined(QUARRIX_CXX20)
#define QUARRIX_EXPORT_JOB_H_

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "quarrix/download.h"
#include "quarrix/error.h"
#include "quarrix/export.h"
#include "quarrix/http.h"
#include "quarrix/io.h"
#include "quarrix/json_record.h"
#include "quarrix/url.h"

namespace quarrix {

/// The service's record of one export job.
///
/// Threads: a plain record. Its const members (Download, DownloadFile,
/// ReadFile) may run on several threads at once, each with its own options;
/// every download opens its own connection to the download host. A
/// Download of several files reads the archive on a thread of its own while
/// the calling thread writes the files; where the later files are large, a
/// second thread reads them at once over a second connection. These threads
/// end before the call returns. The callbacks of DownloadOptions (progress, retrying) run on the
/// thread that called, before the call returns. Two downloads into the same
/// folder at once never mix their files: one of them gets each name.
class QUARRIX_EXPORT ExportJob : public JsonDecodable {
 public:
  /// The job's identifier.
  std::string Id;
  /// "pending", "running", "failed" or "done".
  std::string Status;
  /// Where the result archive is fetched; empty until the job is done.
  Url Download_url;
  /// A preview of the result, for people.
  Url Preview_url;
  /// Names of the entries of the result archive; the numbers are carried,
  /// not interpreted.
  std::map<std::string, int64_t> Download_content;
  int64_t Price = 0;  ///< euro cents

  /// Status is exactly "pending".
  bool IsPending() const { return Status == "pending"; }
  /// Status is exactly "running".
  bool IsRunning() const { return Status == "running"; }
  /// Status is exactly "failed".
  bool IsFailed() const { return Status == "failed"; }
  /// Status is exactly "done".
  bool IsDone() const { return Status == "done"; }
  /// Failed or done.
  bool IsFinished() const { return IsFailed() || IsDone(); }
  /// The price in euros: Price / 100.
  double PriceEUR() const { return static_cast<double>(Price) / 100; }

  /// Keys match fields without regard to letter case; unknown keys are
  /// ignored; the two URLs must be strings (or null) and parse.
  [[nodiscard]] quarrix::Status UnmarshalJSON(std::string_view data) override;

  /// Copies every listed file into `<dir>/<Id>/<name>`, in the order the
  /// entries lie in the archive. Existing files are never replaced; each file
  /// appears under its name only once complete, verified and on disk. After a
  /// failure or cancellation the complete files are kept, the one being
  /// written is not.
  [[nodiscard]] quarrix::Status Download(std::string_view dir, const DownloadOptions& opts = {}) const;

  /// As Download above, with the files written under the names `naming`
  /// chooses while they are incomplete. (The overload above is this one with
  /// the default DownloadNaming.)
  [[nodiscard]] quarrix::Status Download(std::string_view dir, const DownloadOptions& opts,
                                         const DownloadNaming& naming) const;

  /// Copies the entry `name` to `path`, which must not exist yet.
  [[nodiscard]] quarrix::Status DownloadFile(std::string_view name, std::string_view path,
                                             const DownloadOptions& opts = {}) const;

  /// As DownloadFile above, with the file written under the name `naming`
  /// chooses while it is incomplete. (The overload above is this one with the
  /// default DownloadNaming.)
  [[nodiscard]] quarrix::Status DownloadFile(std::string_view name, std::string_view path,
                                             const DownloadOptions& opts, const DownloadNaming& naming) const;

  /// The content of the listed entry `name` as a stream; reading it to its
  /// end verifies its checksum. The stream holds the remote archive open and
  /// reads under `opts` (its progress is not called).
  [[nodiscard]] Result<std::unique_ptr<ReadCloser>> ReadFile(std::string_view name,
                                                             const DownloadOptions& opts = {}) const;
};

/// False for the empty text, "." and "..", and for an identifier that holds
/// "/", "\", NUL or another control character (C0, DEL, C1): such a text
/// would name another folder, or reach a terminal as a command.
QUARRIX_EXPORT bool ValidJobId(std::string_view id);

/// The error for an identifier that ValidJobId refuses:
/// "invalid export job id %q".
QUARRIX_EXPORT Error InvalidJobId(std::string_view id);

}  // namespace quarrix

#endif  // QUARRIX_EXPORT_JOB_H_
