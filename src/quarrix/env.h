// What the library reads of the world outside it: time, files and the
// network. The public entry points build one from their options and hand it
// down; the code below them takes only the piece it needs.
#ifndef QX_QUARRIX_ENV_H_
#define QX_QUARRIX_ENV_H_

#include <functional>
#include <memory>

#include "base/wall_clock.h"
#include "local/file_system.h"
#include "quarrix/client.h"
#include "quarrix/clock.h"
#include "quarrix/download.h"
#include "quarrix/http.h"

namespace quarrix {

// What the library reads of the world outside it: time, files and the network.
struct Env {
  std::shared_ptr<const Clock> clock;          // timers, deadlines, sleeps (never null)
  base::WallClock wall_clock;                  // dates: Retry-After
  std::shared_ptr<local::FileSystem> files;    // result files (a download's; null for a client)
  // Makes the transports the library opens for itself (a download's own).
  std::function<std::shared_ptr<http::RoundTripper>(const http::TransportOptions&)> new_transport;
};

// The environment of a client made with `options`: the system's clocks (or
// options.clock) and libcurl transports on that clock; no file system.
Env ClientEnv(const ClientOptions& options);

// The environment of a download: as a client's, measured on opts.clock when
// one is given, with the file system ResultFileSystem(naming) gives, and
// opts.transport for every transport when it is set.
Env DownloadEnv(const DownloadOptions& opts, const DownloadNaming& naming = {});

// The POSIX file system, whose hidden names start with naming.hidden_prefix;
// with `unnamed` false it never writes a file without a name (for tests of
// the hidden-name way).
std::shared_ptr<local::FileSystem> ResultFileSystem(const DownloadNaming& naming, bool unnamed = true);

// Transports over libcurl whose stall watch measures with `clock`.
std::function<std::shared_ptr<http::RoundTripper>(const http::TransportOptions&)> CurlTransports(
    std::shared_ptr<const Clock> clock);

}  // namespace quarrix

#endif  // QX_QUARRIX_ENV_H_
