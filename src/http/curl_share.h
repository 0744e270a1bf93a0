// What the transfers of one transport share: the connection cache, the DNS
// cache and TLS sessions, guarded for use from several threads.
#ifndef QX_HTTP_CURL_SHARE_H_
#define QX_HTTP_CURL_SHARE_H_

#include <memory>
#include <mutex>

#include "http/curl_api.h"

namespace quarrix::http {

class CurlShare {
 public:
  // Loads libcurl if need be.
  static Result<std::shared_ptr<CurlShare>> Make();
  ~CurlShare();
  CurlShare(const CurlShare&) = delete;
  CurlShare& operator=(const CurlShare&) = delete;

  CURLSH* handle() const { return sh_; }
  const CurlApi& api() const { return *api_; }

 private:
  explicit CurlShare(const CurlApi* api);
  static void Lock(CURL*, curl_lock_data data, curl_lock_access, void* self);
  static void Unlock(CURL*, curl_lock_data data, void* self);

  const CurlApi* api_;
  CURLSH* sh_;
  std::mutex locks_[CURL_LOCK_DATA_LAST];
};

}  // namespace quarrix::http

#endif  // QX_HTTP_CURL_SHARE_H_
