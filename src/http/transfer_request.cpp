// How a transfer asks: the easy handle's options, callbacks, method, body
// and header fields for one request.
#include "http/transfer.h"

#include <string>

#include "base/strings.h"
#include "http/curl_share.h"
#include "http/timeouts.h"

namespace quarrix::http {
namespace {

// The failure of libcurl to make or take the handles of a transfer.
constexpr char kCannotStart[] = "cannot start an HTTP transfer";

// The size of the chunks libcurl reads and hands to the write callback.
constexpr long kChunkSize = 64 * 1024;

bool ValidHeaderText(std::string_view s) {
  return s.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

// Fails for a field whose name or value would break the request apart.
Status CheckHeaderFields(const Header& header) {
  for (const auto& [name, values] : header.fields()) {
    bool ok = ValidHeaderText(name) && name.find(':') == std::string::npos && !name.empty();
    for (const auto& v : values) ok = ok && ValidHeaderText(v);
    // The value may be a secret: name the field only.
    if (!ok) return Fail("invalid header field value for " + base::Quote(name));
  }
  return Ok();
}

}  // namespace

Status Transfer::Start(const Request& req) {
  QUARRIX_RETURN_IF_ERROR(CheckHeaderFields(req.header));
  easy_ = api_->easy_init();
  multi_ = api_->multi_init();
  if (!easy_ || !multi_) return Fail(kCannotStart);
  ctx_ = req.ctx ? req.ctx : Context::Background();
  body_wanted_ = req.body_wanted;
  host_ = std::string(req.url.host());
  if (!req.url.port().empty()) host_ += ":" + std::string(req.url.port());

  api_->easy_setopt(easy_, CURLOPT_URL, req.url.String().c_str());
  SetConnectionOptions();
  SetCallbacks();
  SetMethod(req);
  SetHeaderFields(req.header);
  if (api_->multi_add_handle(multi_, easy_) != CURLM_OK) return Fail(kCannotStart);
  last_progress_ = clock_->Now();
  return Ok();
}

void Transfer::SetConnectionOptions() {
  api_->easy_setopt(easy_, CURLOPT_SHARE, share_->handle());
  api_->easy_setopt(easy_, CURLOPT_NOSIGNAL, 1L);
  api_->easy_setopt(easy_, CURLOPT_ERRORBUFFER, errbuf_);
  // 2TLS: HTTP/2 only where TLS's ALPN agrees on it; plain http stays on 1.1.
  api_->easy_setopt(easy_, CURLOPT_HTTP_VERSION,
                   opts_.http2 ? CURL_HTTP_VERSION_2TLS : CURL_HTTP_VERSION_1_1);
  api_->easy_setopt(easy_, CURLOPT_PROTOCOLS_STR, "http,https");
  api_->easy_setopt(easy_, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  api_->easy_setopt(easy_, CURLOPT_FOLLOWLOCATION, 1L);
  api_->easy_setopt(easy_, CURLOPT_MAXREDIRS, 10L);
  api_->easy_setopt(easy_, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  api_->easy_setopt(easy_, CURLOPT_TCP_KEEPALIVE, 1L);
  api_->easy_setopt(easy_, CURLOPT_BUFFERSIZE, kChunkSize);
  if (!opts_.ca_file.empty()) api_->easy_setopt(easy_, CURLOPT_CAINFO, opts_.ca_file.c_str());
  if (!opts_.ca_dir.empty()) api_->easy_setopt(easy_, CURLOPT_CAPATH, opts_.ca_dir.c_str());
  api_->easy_setopt(easy_, CURLOPT_CONNECTTIMEOUT_MS, CurlConnectTimeoutMs(opts_.connect_timeout));
}

void Transfer::SetCallbacks() {
  if (opts_.receive_buffer > 0 || opts_.spare_connection) {
    api_->easy_setopt(easy_, CURLOPT_SOCKOPTFUNCTION, &Transfer::OnSocket);
    api_->easy_setopt(easy_, CURLOPT_SOCKOPTDATA, this);
  }
  api_->easy_setopt(easy_, CURLOPT_OPENSOCKETFUNCTION, &Transfer::OnOpenSocket);
  api_->easy_setopt(easy_, CURLOPT_OPENSOCKETDATA, this);
  // A connection outlives its transfer in the shared cache: its socket is
  // closed through the share.
  api_->easy_setopt(easy_, CURLOPT_CLOSESOCKETFUNCTION, &CurlShare::CloseSocket);
  api_->easy_setopt(easy_, CURLOPT_CLOSESOCKETDATA, share_.get());
  if (opts_.http2) {
    api_->easy_setopt(easy_, CURLOPT_PREREQFUNCTION, &Transfer::OnPrereq);
    api_->easy_setopt(easy_, CURLOPT_PREREQDATA, this);
  }
  api_->easy_setopt(easy_, CURLOPT_WRITEFUNCTION, &Transfer::OnWrite);
  api_->easy_setopt(easy_, CURLOPT_WRITEDATA, this);
  api_->easy_setopt(easy_, CURLOPT_HEADERFUNCTION, &Transfer::OnHeader);
  api_->easy_setopt(easy_, CURLOPT_HEADERDATA, this);
}

void Transfer::SetMethod(const Request& req) {
  if (req.method == "HEAD") {
    api_->easy_setopt(easy_, CURLOPT_NOBODY, 1L);
  } else if (req.method == "GET" && !req.body) {
    api_->easy_setopt(easy_, CURLOPT_HTTPGET, 1L);
  } else {
    req_body_ = req.body ? req.body : std::make_shared<const std::string>();
    api_->easy_setopt(easy_, CURLOPT_POSTFIELDS, req_body_->data());
    api_->easy_setopt(easy_, CURLOPT_POSTFIELDSIZE_LARGE,
                     static_cast<curl_off_t>(req_body_->size()));
    if (req.method != "POST") api_->easy_setopt(easy_, CURLOPT_CUSTOMREQUEST, req.method.c_str());
  }
}

void Transfer::SetHeaderFields(const Header& header) {
  for (const auto& [name, values] : header.fields()) {
    for (const auto& v : values) {
      // "Name;" is libcurl's way of sending a field with an empty value.
      std::string line = v.empty() ? name + ";" : name + ": " + v;
      header_list_ = api_->slist_append(header_list_, line.c_str());
    }
  }
  // libcurl would otherwise hold back larger bodies for a 100 response.
  if (!header.Has("Expect")) header_list_ = api_->slist_append(header_list_, "Expect:");
  api_->easy_setopt(easy_, CURLOPT_HTTPHEADER, header_list_);
}

}  // namespace quarrix::http
