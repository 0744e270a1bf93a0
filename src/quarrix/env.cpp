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

Env SystemEnv() {
  Env env;
  env.clock = SystemClock();
  env.wall_clock = base::SystemWallClock();
  env.files = local::NewPosixFileSystem();
  env.new_transport = CurlTransports(env.clock);
  return env;
}

namespace {

// `env` measured on `clock`: its timers, deadlines and sleeps, and the stall
// watch of the transports it makes.
void MeasureOn(Env& env, std::shared_ptr<const Clock> clock) {
  env.clock = std::move(clock);
  env.new_transport = CurlTransports(env.clock);
}

}  // namespace

Env ClientEnv(const ClientOptions& options) {
  Env env = SystemEnv();
  if (options.clock) MeasureOn(env, options.clock);
  return env;
}

std::shared_ptr<local::FileSystem> ResultFileSystem(const DownloadNaming& naming, bool unnamed) {
  return local::NewPosixFileSystem({.unnamed = unnamed, .hidden_prefix = naming.hidden_prefix});
}

Env DownloadEnv(const DownloadOptions& opts, const DownloadNaming& naming) {
  Env env = SystemEnv();
  if (opts.clock) MeasureOn(env, opts.clock);
  env.files = ResultFileSystem(naming);
  if (opts.transport) {
    env.new_transport = [transport = opts.transport](const http::TransportOptions&) { return transport; };
  }
  return env;
}

}  // namespace quarrix
