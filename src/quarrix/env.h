// What the library reads of the world outside it: time, files and the
// network. The public entry points build one from their options and hand it
// down; the code below them takes only the piece it needs.
#ifndef QX_QUARRIX_ENV_H_
#define QX_QUARRIX_ENV_H_

#include <functional>
#include <memory>

#include "base/wall_clock.h"
#include "local/file_system.h"
#include "quarrix/clock.h"
#include "quarrix/http.h"

namespace quarrix {

// What the library reads of the world outside it: time, files and the network.
struct Env {
  std::shared_ptr<const Clock> clock;          // timers, deadlines, sleeps (never null)
  base::WallClock wall_clock;                  // dates: Retry-After
  std::shared_ptr<local::FileSystem> files;    // result files
  // Makes the transports the library opens for itself (a download's own).
  std::function<std::shared_ptr<http::RoundTripper>(const http::TransportOptions&)> new_transport;
};

// The system's clocks, the POSIX file system, libcurl transports on env.clock.
Env SystemEnv();

// Transports over libcurl whose stall watch measures with `clock`.
std::function<std::shared_ptr<http::RoundTripper>(const http::TransportOptions&)> CurlTransports(
    std::shared_ptr<const Clock> clock);

}  // namespace quarrix

#endif  // QX_QUARRIX_ENV_H_
