#include "http/transfer.h"

#include <strings.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstring>
#include <new>

#include "base/strings.h"
#include "http/curl_share.h"
#include "http/receive_window.h"
#include "http/timeouts.h"

namespace quarrix::http {
namespace {

using Clock = std::chrono::steady_clock;

// Bytes held for the reader before the transfer is paused. With 64 KiB
// chunks from libcurl this keeps a few chunks in hand, enough to keep a
// fast link busy, while memory stays fixed whatever the body's size.
constexpr size_t kMaxBuffered = 256 * 1024;
constexpr long kChunkSize = 64 * 1024;
// Upper bound of one wait in curl_multi_poll, so that cancellation and
// stalls are noticed promptly.
constexpr std::chrono::milliseconds kPollSlice{200};
// How long Close may spend reading a small remainder before it gives up and
// closes the connection instead.
constexpr std::chrono::milliseconds kDrainTime{2000};

bool ValidHeaderText(std::string_view s) {
  return s.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' ||
                        s.back() == '\n')) {
    s.remove_suffix(1);
  }
  return s;
}

}  // namespace

Transfer::Transfer(std::shared_ptr<CurlShare> share, const TransportOptions& opts)
    : share_(std::move(share)), api_(&share_->api()), opts_(opts) {}

Transfer::~Transfer() { Close(); }

Status Transfer::Start(const Request& req) {
  for (const auto& [name, values] : req.header.fields()) {
    bool ok = ValidHeaderText(name) && name.find(':') == std::string::npos && !name.empty();
    for (const auto& v : values) ok = ok && ValidHeaderText(v);
    // The value may be a secret: name the field only.
    if (!ok) return Fail("invalid header field value for " + base::Quote(name));
  }
  easy_ = api_->easy_init();
  multi_ = api_->multi_init();
  if (!easy_ || !multi_) return Fail("cannot start an HTTP transfer");
  ctx_ = req.ctx ? req.ctx : Context::Background();
  body_wanted_ = req.body_wanted;
  host_ = std::string(req.url.host());
  if (!req.url.port().empty()) host_ += ":" + std::string(req.url.port());

  api_->easy_setopt(easy_, CURLOPT_URL, req.url.String().c_str());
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

  for (const auto& [name, values] : req.header.fields()) {
    for (const auto& v : values) {
      // "Name;" is libcurl's way of sending a field with an empty value.
      std::string line = v.empty() ? name + ";" : name + ": " + v;
      header_list_ = api_->slist_append(header_list_, line.c_str());
    }
  }
  // libcurl would otherwise hold back larger bodies for a 100 response.
  if (!req.header.Has("Expect")) header_list_ = api_->slist_append(header_list_, "Expect:");
  api_->easy_setopt(easy_, CURLOPT_HTTPHEADER, header_list_);

  if (api_->multi_add_handle(multi_, easy_) != CURLM_OK) return Fail("cannot start an HTTP transfer");
  last_progress_ = Clock::now();
  return Ok();
}

int Transfer::OnSocket(void* self, curl_socket_t fd, curlsocktype purpose) {
  auto* t = static_cast<Transfer*>(self);
  if (purpose == CURLSOCKTYPE_IPCXN && t->opts_.receive_buffer > 0) {
    int size = t->opts_.receive_buffer;
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
  }
  return fd == t->adopted_ ? CURL_SOCKOPT_ALREADY_CONNECTED : CURL_SOCKOPT_OK;
}

// libcurl asks for a socket to the address it chose (after proxies,
// redirects and name resolution). Every socket is close-on-exec (libcurl's
// own are not), so a program that starts another one while a transfer runs
// does not hand it the connection. With a spare connection: a connected
// spare to that very address serves, and the first socket brings a spare
// to life beside it, unless the connection may speak HTTP/2: that waits for
// TLS (OnPrereq).
curl_socket_t Transfer::OnOpenSocket(void* self, curlsocktype purpose, curl_sockaddr* a) {
  auto* t = static_cast<Transfer*>(self);
  bool spare_here = t->opts_.spare_connection && purpose == CURLSOCKTYPE_IPCXN &&
                    a->socktype == SOCK_STREAM;
  if (spare_here) {
    int spare = t->share_->TakeSpare(&a->addr, a->addrlen);
    if (spare >= 0) {
      t->share_->Track(spare);
      return t->adopted_ = spare;
    }
  }
  int fd = ::socket(a->family, a->socktype | SOCK_CLOEXEC, a->protocol);
  if (fd < 0) return CURL_SOCKET_BAD;
  t->share_->Track(fd);
  if (spare_here) {
    if (!t->MayNegotiateHttp2()) {
      t->share_->OpenSpare(&a->addr, a->addrlen);
    } else if (a->addrlen <= sizeof t->spare_addr_) {
      std::memcpy(&t->spare_addr_, &a->addr, a->addrlen);
      t->spare_len_ = a->addrlen;
    }
  }
  return fd;
}

// Called once the connection is up (TLS included), before the request goes.
int Transfer::OnPrereq(void* self, char*, char*, int, int) {
  auto* t = static_cast<Transfer*>(self);
  t->h2_agreed_ = t->AlpnChoseHttp2();
  if (t->spare_len_ > 0 && !t->h2_agreed_) {
    t->share_->OpenSpare(reinterpret_cast<const sockaddr*>(&t->spare_addr_), t->spare_len_);
  }
  t->spare_len_ = 0;
  return CURL_PREREQFUNC_OK;
}

bool Transfer::MayNegotiateHttp2() const {
  char* url = nullptr;  // the URL of this hop of a redirect chain
  api_->easy_getinfo(easy_, CURLINFO_EFFECTIVE_URL, &url);
  return opts_.http2 && url && strncasecmp(url, "https:", 6) == 0;
}

// Unknown (another TLS library) counts as no: a spare then goes unused.
bool Transfer::AlpnChoseHttp2() const {
  curl_tlssessioninfo* tls = nullptr;
  if (!api_->ssl_alpn_selected ||
      api_->easy_getinfo(easy_, CURLINFO_TLS_SSL_PTR, &tls) != CURLE_OK || !tls ||
      tls->backend != CURLSSLBACKEND_OPENSSL || !tls->internals) {
    return false;
  }
  const unsigned char* proto = nullptr;
  unsigned len = 0;
  api_->ssl_alpn_selected(tls->internals, &proto, &len);
  return proto && std::string_view(reinterpret_cast<const char*>(proto), len) == "h2";
}

bool Transfer::SpeaksHttp2() const {
  long version = 0;
  if (easy_) api_->easy_getinfo(easy_, CURLINFO_HTTP_VERSION, &version);
  return version == CURL_HTTP_VERSION_2_0;
}

// No exception may cross libcurl's C frames: a failed allocation in a
// callback fails the transfer instead (a short count is a write error).
size_t Transfer::OnWrite(char* ptr, size_t size, size_t n, void* self) try {
  return static_cast<Transfer*>(self)->Write(ptr, size * n);
} catch (const std::bad_alloc&) {
  return 0;
}

size_t Transfer::Write(const char* p, size_t n) {
  headers_done_ = true;  // a body byte means the final reply's headers are all in
  size_t unread = buf_.size() - off_;
  if (unread == 0) {
    buf_.assign(p, n);
    off_ = 0;
  } else if (reading_ && (unread + n <= kMaxBuffered || (LastWanted() && unread + n <= 2 * kMaxBuffered))) {
    buf_.erase(0, off_);
    off_ = 0;
    buf_.append(p, n);
  } else {
    paused_ = true;
    NarrowWindow(true);
    return CURL_WRITEFUNC_PAUSE;
  }
  received_ += static_cast<int64_t>(n);
  last_progress_ = Clock::now();
  NarrowWindow(false);
  return n;
}

// TLS records and chunk framing add a little to every body byte on the
// wire (under 1/64 of it); the slack covers rounding to the window's scale
// and what the TLS layer holds decrypted.
void Transfer::NarrowWindow(bool held) {
  constexpr int64_t kSlack = 16 * 1024;
  if (body_wanted_ < 0 || shut_) return;
  int64_t left = std::max<int64_t>(body_wanted_ - received_, 0);
  if (left > WindowCeiling()) return;  // no window reaches that far yet
  curl_socket_t fd = WindowSocket();
  if (fd == CURL_SOCKET_BAD) return;
  // What may still arrive, beyond what waits in the socket.
  int64_t to_come = left == 0 ? 0 : left + left / 64 + kSlack - QueuedBytes(fd);
  narrowed_ = true;
  if (to_come <= 0) {
    ClampWindow(fd, 0);
    ShutBuffer(fd);
    shut_ = true;
    return;
  }
  // A paused transfer keeps the clamp it has: a smaller one would hold the
  // window back once reading resumes, far from the end.
  if (!held) ClampWindow(fd, to_come);
}

// The rest of the bytes wanted fits in the buffer: taking them without a
// pause lets the window shut right behind them, where a pause would leave
// it open to every byte that arrives meanwhile.
bool Transfer::LastWanted() const {
  return body_wanted_ > received_ && body_wanted_ - received_ <= static_cast<int64_t>(kMaxBuffered);
}

void Transfer::WidenWindow() {
  body_wanted_ = -1;
  if (!narrowed_) return;
  narrowed_ = false;
  curl_socket_t fd = WindowSocket();
  if (fd == CURL_SOCKET_BAD) return;
  if (shut_) OpenBuffer(fd);
  shut_ = false;
  ClampWindow(fd, WindowCeiling());
}

// HTTP/2 shares the connection among streams, each with a window of its own.
curl_socket_t Transfer::WindowSocket() {
  long port = -1, peer_port = -1;
  char* peer_ip = nullptr;
  if (SpeaksHttp2() || api_->easy_getinfo(easy_, CURLINFO_LOCAL_PORT, &port) != CURLE_OK || port <= 0) {
    return CURL_SOCKET_BAD;
  }
  if (port != window_port_) {  // a new connection (after a redirect)
    window_port_ = port;
    bool known = api_->easy_getinfo(easy_, CURLINFO_PRIMARY_IP, &peer_ip) == CURLE_OK && peer_ip &&
                 api_->easy_getinfo(easy_, CURLINFO_PRIMARY_PORT, &peer_port) == CURLE_OK;
    window_fd_ = known ? share_->FindSocket(port, peer_ip, peer_port) : CURL_SOCKET_BAD;
  }
  return window_fd_;
}

size_t Transfer::OnHeader(char* ptr, size_t size, size_t n, void* self) try {
  static_cast<Transfer*>(self)->HeaderLine(std::string_view(ptr, size * n));
  return size * n;
} catch (const std::bad_alloc&) {
  return 0;
}

// Every response of a redirect chain passes through here; a status line
// starts the collection afresh, so only the final response's fields stay.
void Transfer::HeaderLine(std::string_view line) {
  last_progress_ = Clock::now();
  if (line.starts_with("HTTP/")) {
    header_ = Header();
    std::string_view rest = line.substr(std::min(line.find(' '), line.size()));
    status_text_ = std::string(Trim(rest));
    status_code_ = std::atoi(status_text_.c_str());
    return;
  }
  if (Trim(line).empty()) {
    bool interim = status_code_ >= 100 && status_code_ < 200;
    bool followed = status_code_ >= 300 && status_code_ < 400 && header_.Has("Location");
    if (!interim && !followed) headers_done_ = true;
    return;
  }
  if ((line.front() == ' ' || line.front() == '\t') && !header_.fields().empty()) {
    // An obsolete folded continuation of the previous field.
    const auto& last = header_.fields().back();
    std::vector<std::string> values = last.second;
    values.back() += " " + std::string(Trim(line));
    std::string name = last.first;
    header_.Del(name);
    for (auto& v : values) header_.Add(name, std::move(v));
    return;
  }
  size_t colon = line.find(':');
  if (colon == std::string_view::npos) return;
  header_.Add(Trim(line.substr(0, colon)), std::string(Trim(line.substr(colon + 1))));
}

Status Transfer::Pump() {
  int running = 0;
  if (CURLMcode mc = api_->multi_perform(multi_, &running); mc != CURLM_OK) {
    return Fail(std::string("http: ") + api_->multi_strerror(mc));
  }
  int queued = 0;
  while (CURLMsg* msg = api_->multi_info_read(multi_, &queued)) {
    if (msg->msg == CURLMSG_DONE) {
      done_ = true;
      result_ = msg->data.result;
    }
  }
  return Ok();
}

Status Transfer::Wait(Clock::time_point wait_start) {
  if (auto st = ctx_.Err(); !st) {
    failed_ = true;
    return st;
  }
  auto now = Clock::now();
  auto idle_since = std::max(last_progress_, wait_start);
  auto left = StallTimeLeft(opts_.stall_timeout, base::SaturatingSub(now, idle_since));
  if (left <= std::chrono::milliseconds::zero()) {
    failed_ = true;
    return Fail(StallError());
  }
  int timeout = static_cast<int>(std::min(left, kPollSlice).count());
  api_->multi_poll(multi_, nullptr, 0, std::max(timeout, 1), nullptr);
  return Ok();
}

Error Transfer::StallError() const {
  auto secs = std::chrono::duration_cast<std::chrono::seconds>(opts_.stall_timeout).count();
  std::string span = secs > 0 ? std::to_string(secs) + " seconds"
                              : std::to_string(opts_.stall_timeout.count()) + " ms";
  return Error::Wrap("no data from " + host_ + " for " + span, ErrStalled);
}

Status Transfer::WaitForHeaders() {
  auto start = Clock::now();
  for (;;) {
    QUARRIX_RETURN_IF_ERROR(Pump());
    if (headers_done_ || done_) break;
    QUARRIX_RETURN_IF_ERROR(Wait(start));
  }
  // A reply whose headers arrived is a reply, even if its body then broke:
  // the body's reader hears of that failure.
  if (!headers_done_ && result_ != CURLE_OK) return Fail(TransferError());
  return Ok();
}

Result<size_t> Transfer::Read(std::span<char> buf) {
  if (!easy_) return Fail("http: read on a closed body");
  // Chunks beyond the first are taken only while somebody reads: a reply
  // whose body is never read (a range reader's first GET) pulls no more
  // than one chunk, and the connection's window stays small.
  reading_ = true;
  struct Done {
    bool& flag;
    ~Done() { flag = false; }
  } done{reading_};
  auto start = Clock::now();
  // More than the caller said it wanted: the window must grow again.
  if (off_ == buf_.size() && body_wanted_ >= 0 && received_ >= body_wanted_) WidenWindow();
  while (off_ == buf_.size()) {
    if (done_) {
      if (result_ != CURLE_OK) return Fail(TransferError());
      return size_t{0};
    }
    if (buf.empty()) return size_t{0};
    if (paused_) {
      paused_ = false;
      // May call Write() before it returns: the buffer is empty, so the
      // chunk held back is taken.
      api_->easy_pause(easy_, CURLPAUSE_CONT);
      continue;
    }
    QUARRIX_RETURN_IF_ERROR(Pump());
    if (off_ < buf_.size() || done_) continue;
    QUARRIX_RETURN_IF_ERROR(Wait(start));
  }
  size_t n = std::min(buf.size(), buf_.size() - off_);
  std::memcpy(buf.data(), buf_.data() + off_, n);
  off_ += n;
  return n;
}

bool Transfer::DrainSmallRemainder() {
  if (!easy_ || done_ || failed_ || !headers_done_ || ctx_.Done()) return false;
  int64_t len = content_length();
  if (len < 0 || len - received_ > kDrainLimit) return false;
  auto deadline = Clock::now() + kDrainTime;
  WidenWindow();
  reading_ = true;
  while (!done_) {
    buf_.clear();
    off_ = 0;
    if (paused_) {
      paused_ = false;
      api_->easy_pause(easy_, CURLPAUSE_CONT);
      continue;
    }
    if (!Pump()) break;
    if (done_) break;
    if (Clock::now() >= deadline || ctx_.Done()) break;
    api_->multi_poll(multi_, nullptr, 0, static_cast<int>(kPollSlice.count()) / 4, nullptr);
  }
  reading_ = false;
  return done_ && result_ == CURLE_OK;
}

void Transfer::Close() {
  // A transfer that completed leaves its connection to the shared cache
  // when it is removed from its multi handle; so does a stream of HTTP/2
  // removed mid-body, which libcurl resets.
  if (multi_ && easy_ && !done_ && !SpeaksHttp2()) DrainSmallRemainder();
  if (multi_ && easy_) api_->multi_remove_handle(multi_, easy_);
  if (easy_) api_->easy_cleanup(easy_);
  if (multi_) api_->multi_cleanup(multi_);
  if (header_list_) api_->slist_free_all(header_list_);
  easy_ = nullptr;
  multi_ = nullptr;
  header_list_ = nullptr;
  buf_.clear();
  buf_.shrink_to_fit();
  off_ = 0;
}

int64_t Transfer::content_length() const {
  curl_off_t len = -1;
  if (easy_) api_->easy_getinfo(easy_, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &len);
  return len;
}

std::string Transfer::effective_url() const {
  char* url = nullptr;
  if (easy_) api_->easy_getinfo(easy_, CURLINFO_EFFECTIVE_URL, &url);
  return url ? url : "";
}

std::string Transfer::effective_method() const {
  char* method = nullptr;
  if (easy_) api_->easy_getinfo(easy_, CURLINFO_EFFECTIVE_METHOD, &method);
  return method ? method : "";
}

namespace {

// What a failed transfer's result stands for: a request that could not be
// made as asked, or (mostly) a host or path that is not there for us now.
ErrorCode CodeOfCurlResult(CURLcode result) {
  switch (result) {
    case CURLE_URL_MALFORMAT:
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_BAD_CONTENT_ENCODING: return ErrorCode::kInvalidArgument;
    case CURLE_OUT_OF_MEMORY:
    case CURLE_FILESIZE_EXCEEDED: return ErrorCode::kResourceExhausted;
    case CURLE_TOO_MANY_REDIRECTS: return ErrorCode::kFailedPrecondition;
    default: return ErrorCode::kUnavailable;
  }
}

}  // namespace

Error Transfer::TransferError() const {
  // A body cut short of its declared length reads as the end of data that
  // came too early, whatever broke the connection.
  if (result_ == CURLE_PARTIAL_FILE) return ErrUnexpectedEOF;
  ErrorCode code = CodeOfCurlResult(result_);
  std::string text = errbuf_[0] != '\0' ? errbuf_ : api_->easy_strerror(result_);
  // libcurl's words for frames it cannot read ("Empty reply from server")
  // do not say that the host agreed to HTTP/2 and then did not speak it.
  bool garbled = result_ == CURLE_HTTP2 || result_ == CURLE_GOT_NOTHING ||
                 result_ == CURLE_WEIRD_SERVER_REPLY;
  if (h2_agreed_ && garbled) return Error(code, "broken HTTP/2 from " + host_ + ": " + text);
  return Error(code, text);
}

}  // namespace quarrix::http
