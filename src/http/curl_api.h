// libcurl, loaded when the first transfer needs it rather than when the
// program starts: libcurl brings in TLS, LDAP, Kerberos and more, whose
// loading costs a short-lived invocation (`qrx --version`, help, a usage
// error) ten times what the rest of its run does.
//
// Code of this layer calls libcurl only through Curl().
#ifndef QX_HTTP_CURL_API_H_
#define QX_HTTP_CURL_API_H_

#include <curl/curl.h>

#include "quarrix/error.h"

namespace quarrix::http {

struct CurlApi {
  decltype(&::curl_global_init) global_init;
  decltype(&::curl_easy_init) easy_init;
  CURLcode (*easy_setopt)(CURL*, CURLoption, ...);
  CURLcode (*easy_getinfo)(CURL*, CURLINFO, ...);
  decltype(&::curl_easy_pause) easy_pause;
  decltype(&::curl_easy_cleanup) easy_cleanup;
  decltype(&::curl_easy_strerror) easy_strerror;
  decltype(&::curl_multi_init) multi_init;
  decltype(&::curl_multi_add_handle) multi_add_handle;
  decltype(&::curl_multi_remove_handle) multi_remove_handle;
  decltype(&::curl_multi_perform) multi_perform;
  decltype(&::curl_multi_poll) multi_poll;
  decltype(&::curl_multi_info_read) multi_info_read;
  decltype(&::curl_multi_cleanup) multi_cleanup;
  decltype(&::curl_multi_strerror) multi_strerror;
  decltype(&::curl_share_init) share_init;
  CURLSHcode (*share_setopt)(CURLSH*, CURLSHoption, ...);
  decltype(&::curl_share_cleanup) share_cleanup;
  decltype(&::curl_slist_append) slist_append;
  decltype(&::curl_slist_free_all) slist_free_all;
  // OpenSSL's SSL_get0_alpn_selected, from the TLS library libcurl brings
  // along; null when that is another one.
  void (*ssl_alpn_selected)(const void* ssl, const unsigned char** proto, unsigned* len);
};

// The loaded and initialised library, or why it could not be loaded. Safe
// to call from several threads; loads once.
Result<const CurlApi*> Curl();

}  // namespace quarrix::http

#endif  // QX_HTTP_CURL_API_H_
