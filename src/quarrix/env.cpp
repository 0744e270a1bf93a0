#include "quarrix/env.h"

#include "http/curl_transport.h"
#include "local/posix_file_system.h"

namespace quarrix {

std::function<std::shared_ptr<http::RoundTripper>(const http::TransportOptions&)> CurlTransports(
    std::shared_ptr<const Clock> clock) {
  return [clock = std::move(clock)](const http::TransportOptions& opts) {
    return http::NewCurlTransport(opts, clock);
  };
}

namespace {

// The system's time of day and libcurl transports, measured on `clock` (the
// system's when null); no file system: a client writes none, and a download
// makes the one its naming asks for.
Env MeasuredOn(std::shared_ptr<const Clock> clock) {
  Env env;
  env.clock = clock ? std::move(clock) : SystemClock();
  env.wall_clock = base::SystemWallClock();
  env.new_transport = CurlTransports(env.clock);
  return env;
}

}  // namespace

Env ClientEnv(const ClientOptions& options) { return MeasuredOn(options.clock); }

std::shared_ptr<local::FileSystem> ResultFileSystem(const DownloadNaming& naming, bool unnamed) {
  return local::NewPosixFileSystem({.unnamed = unnamed, .hidden_prefix = naming.hidden_prefix});
}

Env DownloadEnv(const DownloadOptions& opts, const DownloadNaming& naming) {
  Env env = MeasuredOn(opts.clock);
  env.files = ResultFileSystem(naming);
  if (opts.transport) {
    env.new_transport = [transport = opts.transport](const http::TransportOptions&) { return transport; };
  }
  return env;
}

}  // namespace quarrix
