// The service's record of one export job, and the copying of its result
// files out of the job's remote ZIP archive.
#ifndef QUARRIX_EXPORT_JOB_H_
#define QUARRIX_EXPORT_JOB_H_

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "quarrix/context.h"
#include "quarrix/error.h"
#include "quarrix/http.h"
#include "quarrix/io.h"
#include "quarrix/json_record.h"
#include "quarrix/url.h"

namespace quarrix {

// "zip: checksum error": an entry's content does not match its CRC-32.
extern const Error ErrChecksum;
// The cause of "file %s already exists": a download's target is taken; the
// existing file is left as it was.
extern const Error ErrAlreadyExists;

// Progress of a download, for callers that show it.
struct DownloadProgress {
  std::string_view name;  // the entry being written
  int64_t written = 0;    // bytes of it written so far
  int64_t size = -1;      // its size, -1 when unknown
};

// A read of the archive that failed on the way (a dropped, cut or stalled
// connection, a 5xx or 429 reply) and is tried again at the same byte.
struct DownloadRetry {
  Error cause;                         // what failed
  int status = 0;                      // the host's 5xx or 429 status when it refused; else 0
  int attempt = 0;                     // the attempt to come: 2 for the first retry
  std::chrono::milliseconds pause{0};  // the wait before it
};

// How a download runs. The defaults suit a program with nothing to show.
struct DownloadOptions {
  // Ends the transfer once cancelled.
  Context ctx = Context::Background();
  // Called as bytes are written; may be empty.
  std::function<void(const DownloadProgress&)> progress;
  // The client for the download host; when null, a new one over the default
  // transport, or over a transport with `transport`'s limits if given. The
  // API client's own may serve: it gives the token to the API host alone.
  std::shared_ptr<http::Client> client;
  // Limits (connection time, stall limit) of the client made when `client`
  // is null.
  std::optional<http::TransportOptions> transport;
  // Attempts at one position of the archive, after pauses of 1, 2, 4, 8 s; 0 or 1: no retry.
  int read_attempts = 5;
  // Waits out a pause, returning early once cancelled; empty: a real sleep.
  std::function<void(const Context&, std::chrono::milliseconds)> sleep;
  // Called before each pause; may be empty.
  std::function<void(const DownloadRetry&)> retrying;
};

// Removes the hidden temporary files of the downloads under way in this
// process (files being written have no name at all where the file system
// allows). Async-signal-safe: for a signal handler that ends the process
// at once.
void RemovePartialDownloads() noexcept;

// The service's record of one export job.
class ExportJob : public JsonDecodable {
 public:
  // The job's identifier.
  std::string Id;
  // "pending", "running", "failed" or "done".
  std::string Status;
  // Where the result archive is fetched; empty until the job is done.
  Url Download_url;
  // A preview of the result, for people.
  Url Preview_url;
  // Names of the entries of the result archive; the numbers are carried,
  // not interpreted.
  std::map<std::string, int64_t> Download_content;
  int64_t Price = 0;  // euro cents

  // Status is exactly "pending".
  bool IsPending() const { return Status == "pending"; }
  // Status is exactly "running".
  bool IsRunning() const { return Status == "running"; }
  // Status is exactly "failed".
  bool IsFailed() const { return Status == "failed"; }
  // Status is exactly "done".
  bool IsDone() const { return Status == "done"; }
  // Failed or done.
  bool IsFinished() const { return IsFailed() || IsDone(); }
  // The price in euros: Price / 100.
  double PriceEUR() const { return static_cast<double>(Price) / 100; }

  // Keys match fields without regard to letter case; unknown keys are
  // ignored; the two URLs must be strings (or null) and parse.
  [[nodiscard]] quarrix::Status UnmarshalJSON(std::string_view data) override;

  // Copies every listed file into <dir>/<Id>/<name>, in the order the
  // entries lie in the archive. Existing files are never replaced; each file
  // appears under its name only once complete, verified and on disk. After a
  // failure or cancellation the complete files are kept, the one being
  // written is not.
  [[nodiscard]] quarrix::Status Download(std::string_view dir, const DownloadOptions& opts = {}) const;

  // Copies the entry `name` to `path`, which must not exist yet.
  [[nodiscard]] quarrix::Status DownloadFile(std::string_view name, std::string_view path,
                                             const DownloadOptions& opts = {}) const;

  // The content of the listed entry `name` as a stream; reading it to its
  // end verifies its checksum. The stream holds the remote archive open and
  // reads under `opts` (its progress is not called).
  [[nodiscard]] Result<std::unique_ptr<ReadCloser>> ReadFile(std::string_view name,
                                                             const DownloadOptions& opts = {}) const;
};

// False for the empty text, "." and "..", and for an identifier that holds
// "/", "\", NUL or another control character (C0, DEL, C1): such a text
// would name another folder, or reach a terminal as a command.
bool ValidJobId(std::string_view id);

// The error for an identifier that ValidJobId refuses:
// "invalid export job id %q".
Error InvalidJobId(std::string_view id);

}  // namespace quarrix

#endif  // QUARRIX_EXPORT_JOB_H_
