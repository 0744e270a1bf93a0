#include "http/curl_share.h"

namespace quarrix::http {

Result<std::shared_ptr<CurlShare>> CurlShare::Make() {
  auto api = Curl();
  if (!api) return std::unexpected(api.error());
  return std::shared_ptr<CurlShare>(new CurlShare(*api));
}

CurlShare::CurlShare(const CurlApi* api) : api_(api), sh_(api->share_init()) {
  api_->share_setopt(sh_, CURLSHOPT_LOCKFUNC, &CurlShare::Lock);
  api_->share_setopt(sh_, CURLSHOPT_UNLOCKFUNC, &CurlShare::Unlock);
  api_->share_setopt(sh_, CURLSHOPT_USERDATA, this);
  api_->share_setopt(sh_, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
  api_->share_setopt(sh_, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
  api_->share_setopt(sh_, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
}

CurlShare::~CurlShare() { api_->share_cleanup(sh_); }

void CurlShare::Lock(CURL*, curl_lock_data data, curl_lock_access, void* self) {
  static_cast<CurlShare*>(self)->locks_[data].lock();
}

void CurlShare::Unlock(CURL*, curl_lock_data data, void* self) {
  static_cast<CurlShare*>(self)->locks_[data].unlock();
}

}  // namespace quarrix::http
