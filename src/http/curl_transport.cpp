/*
 * Implements the libcurl round tripper. Each RoundTrip makes a Transfer on the transport's
 * CurlShare, which is built on first use. It starts the transfer, waits for the headers, and
 * returns a Response whose body is the transfer itself, read on demand. Closing the body destroys
 * the transfer. The default transport is a single process-wide instance on the system clock.
 */
#include "http/curl_transport.h"

#include <memory>
#include <mutex>

#include "http/curl_share.h"
#include "http/final_request.h"
#include "http/transfer.h"
#include "quarrix/http.h"

namespace quarrix::http {
namespace {

// The body of a reply: the transfer itself, pulled as it is read.
class TransferBody : public ReadCloser {
 public:
  explicit TransferBody(std::unique_ptr<Transfer> t) : t_(std::move(t)) {}
  Result<size_t> Read(std::span<char> buf) override {
    // After Close the transfer is gone, so reads report ErrClosedBody instead of touching it, and
    // Close can be called again.
    if (!t_) return Fail(ErrClosedBody);
    return t_->Read(buf);
  }
  Status Close() override {
    t_.reset();
    return Ok();
  }

 private:
  std::unique_ptr<Transfer> t_;
};

class CurlTransport : public RoundTripper {
 public:
  CurlTransport(const TransportOptions& opts, std::shared_ptr<const Clock> clock)
      : opts_(opts), clock_(std::move(clock)) {}

  Result<std::unique_ptr<Response>> RoundTrip(const Request& req) override {
    QUARRIX_ASSIGN_OR_RETURN(auto share, Share());
    auto t = std::make_unique<Transfer>(std::move(share), opts_, clock_);
    QUARRIX_RETURN_IF_ERROR(t->Start(req));
    QUARRIX_RETURN_IF_ERROR(t->WaitForHeaders());
    auto res = std::make_unique<Response>();
    res->status_code = t->status_code();
    res->status = t->status_text();
    res->header = t->header();
    res->content_length = t->content_length();
    // The reported request reflects the redirects the transfer followed: its final URL and method.
    res->request = FinalRequest(req, t->effective_url(), t->effective_method());
    res->body = std::make_unique<TransferBody>(std::move(t));
    return res;
  }

 private:
  // Made with the first request, which is when libcurl is loaded.
  Result<std::shared_ptr<CurlShare>> Share() {
    // The mutex makes concurrent first requests build only one share between them.
    std::lock_guard lock(mu_);
    if (!share_) {
      QUARRIX_ASSIGN_OR_RETURN(share_, CurlShare::Make());
    }
    return share_;
  }

  TransportOptions opts_;
  std::shared_ptr<const Clock> clock_;
  std::mutex mu_;
  std::shared_ptr<CurlShare> share_;
};

}  // namespace

std::shared_ptr<RoundTripper> NewCurlTransport(const TransportOptions& opts,
                                               std::shared_ptr<const Clock> clock) {
  return std::make_shared<CurlTransport>(opts, std::move(clock));
}

std::shared_ptr<RoundTripper> NewTransport(const TransportOptions& opts) {
  return NewCurlTransport(opts, SystemClock());
}

std::shared_ptr<RoundTripper> DefaultTransport() {
  static const std::shared_ptr<RoundTripper> kDefault = NewTransport();
  return kDefault;
}

}  // namespace quarrix::http
