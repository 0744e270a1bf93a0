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

namespace quarrix {

// What the authenticating transport knows of its client (client.cpp).
struct ClientScope;

// Hidden, unlike the class it belongs to: nothing of it is exported.
struct __attribute__((visibility("hidden"))) Client::Impl {
  struct Rate {
    int64_t limit = 0;
    int64_t used = 0;
    std::chrono::steady_clock::time_point reset;
  };

  // Takes a place in the rate window, waiting for the next window when the
  // options say so.
  [[nodiscard]] Status takeRateSlot(const Context& ctx);
  // Makes `attempt`, a request that is safe to repeat, and makes it again
  // after the failures that options_.retry names, with its pauses.
  [[nodiscard]] Result<ExportJob> retried(const Context& ctx, const std::function<Result<ExportJob>()>& attempt);

  std::mutex rateMutex;
  Rate rate;
  SimpleExportService simple_export_;
  ExportService export_;
  std::shared_ptr<http::Client> client;
  ClientOptions options_;
  std::shared_ptr<const Clock> clock_;
  std::shared_ptr<ClientScope> scope_;
};

}  // namespace quarrix

#endif  // QX_QUARRIX_CLIENT_IMPL_H_
