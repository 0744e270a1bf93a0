// What a Client holds beyond its public fields, for the sources of the
// client module alone.
#ifndef QX_QUARRIX_CLIENT_IMPL_H_
#define QX_QUARRIX_CLIENT_IMPL_H_

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "quarrix/client.h"
#include "quarrix/env.h"

namespace quarrix {

// What the authenticating transport knows of its client (auth_transport.h).
struct ClientScope;

// Hidden, unlike the class it belongs to: nothing of it is exported.
struct __attribute__((visibility("hidden"))) Client::Impl {
  struct Rate {
    int64_t limit = 0;
    int64_t used = 0;
    std::chrono::steady_clock::time_point reset;
  };

  // Takes a place in the rate window, waiting for the next window when the
  // options say so (rate_window.cpp).
  [[nodiscard]] Status TakeRateSlot(const Context& ctx);
  // Makes `attempt`, a request that is safe to repeat, and makes it again
  // after the failures that options_.retry names, with its pauses
  // (api_retry.cpp).
  [[nodiscard]] Result<ExportJob> Retried(const Context& ctx, const std::function<Result<ExportJob>()>& attempt);

  std::mutex rateMutex;
  Rate rate;
  SimpleExportService simple_export_;
  ExportService export_;
  std::shared_ptr<http::Client> client;
  ClientOptions options_;
  // The clock of the rate window, the retries' pauses and the waits for a
  // job, and the time of day that Retry-After dates are read against.
  Env env_;
  std::shared_ptr<ClientScope> scope_;
};

}  // namespace quarrix

#endif  // QX_QUARRIX_CLIENT_IMPL_H_
