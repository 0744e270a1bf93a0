// What the transfers of one transport share: the connection cache, the DNS
// cache and TLS sessions, guarded for use from several threads.
#ifndef QX_HTTP_CURL_SHARE_H_
#define QX_HTTP_CURL_SHARE_H_

#include <curl/curl.h>

#include <mutex>

namespace quarrix::http {

// Calls curl_global_init once per process.
void EnsureCurlInitialised();

class CurlShare {
 public:
  CurlShare();
  ~CurlShare();
  CurlShare(const CurlShare&) = delete;
  CurlShare& operator=(const CurlShare&) = delete;

  CURLSH* handle() const { return sh_; }

 private:
  static void Lock(CURL*, curl_lock_data data, curl_lock_access, void* self);
  static void Unlock(CURL*, curl_lock_data data, void* self);

  CURLSH* sh_;
  std::mutex locks_[CURL_LOCK_DATA_LAST];
};

}  // namespace quarrix::http

#endif  // QX_HTTP_CURL_SHARE_H_
