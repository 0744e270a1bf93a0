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

}  // namespace quarrix
