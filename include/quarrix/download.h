/// @file
/// Copying result files out of a job's remote ZIP archive: how a download
/// runs (ExportJob::Download, DownloadFile and ReadFile take these options),
/// what it reports, the errors it adds to those of the range reader, and the
/// clean-up for a process that a signal ends.
///
/// A download never carries the API token: its requests go without
/// credentials through whatever transport it is given.
#include "quarrix/export.h"  // first: the language check
#if !defined(QUARRIX_DOWNLOAD_H_) && defined(QUARRIX_CXX20)
#define QUARRIX_DOWNLOAD_H_

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "quarrix/clock.h"
#include "quarrix/context.h"
#include "quarrix/error.h"
#include "quarrix/export.h"
#include "quarrix/http.h"
#include "quarrix/retry.h"

namespace quarrix {

/// "zip: checksum error": an entry's content does not match its CRC-32.
QUARRIX_EXPORT extern const Error ErrChecksum;
/// The cause of "file %s already exists": a download's target is taken; the
/// existing file is left as it was.
QUARRIX_EXPORT extern const Error ErrAlreadyExists;

/// Progress of a download, for callers that show it.
struct QUARRIX_EXPORT DownloadProgress {
  std::string_view name;  ///< the entry being written
  int64_t written = 0;    ///< bytes of it written so far
  int64_t size = -1;      ///< its size, -1 when unknown
};

/// A read of the archive that failed on the way (a dropped, cut or stalled
/// connection, a 5xx or 429 reply) and is tried again at the same byte.
using DownloadRetry = retry::Notice;

/// How a download runs. The defaults suit a program with nothing to show.
/// The callbacks run on the downloading thread. A download of several files
/// may call `transport` and `clock` from threads of its own, which have ended
/// by the time the download returns.
struct QUARRIX_EXPORT DownloadOptions {
  /// Ends the transfer once cancelled.
  Context ctx = Context::Background();
  /// Called as bytes are written, for one file after the other in the order
  /// they are named (a file written ahead of its turn is reported, with all
  /// it has so far, when its turn comes); may be empty.
  std::function<void(const DownloadProgress&)> progress;
  /// The transport to the download host. When null, each download makes one
  /// of its own with the default TransportOptions, a spare connection
  /// (spare_connection), which its range requests use, and HTTP/2 offered to
  /// an https host (http2): a host that takes it serves the first GET and
  /// every range request on one connection. One given here may
  /// be shared between downloads (its connections are then reused); any
  /// transport serves, the API client's included: a download's requests go
  /// without credentials.
  std::shared_ptr<http::RoundTripper> transport;
  /// When a read of the archive that failed on the way is tried again:
  /// 5 attempts at one position, after pauses of 1, 2, 4, 8 s or what a busy
  /// host's Retry-After asks, if 60 s or less (a host that asks for longer
  /// fails the read at once).
  retry::Policy retry;
  /// Waits out those pauses.
  std::shared_ptr<const Clock> clock = SystemClock();
  /// Called before each pause; may be empty.
  std::function<void(const DownloadRetry&)> retrying;
};

/// Settings of a download added after version 1.0 (DownloadOptions is frozen).
/// ExportJob::Download and DownloadFile take them beside the options.
struct QUARRIX_EXPORT DownloadNaming {
  /// Start of the hidden names files get while written, where the file system
  /// cannot write a file without a name: prefix + 8 hex digits + ".tmp". A
  /// later download into the same folder removes such files that a killed
  /// process left behind, when they have this prefix.
  std::string hidden_prefix = ".quarrix-";
};

/// Removes the hidden temporary files of the downloads under way in this
/// process (files being written have no name at all where the file system
/// allows). Async-signal-safe: for a signal handler that ends the process
/// at once.
QUARRIX_EXPORT void RemovePartialDownloads() noexcept;

}  // namespace quarrix

#endif  // QUARRIX_DOWNLOAD_H_
