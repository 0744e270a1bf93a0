// The pump: drives a transfer's multi handle, hands body bytes to the
// reader, pauses libcurl while the reader has not taken what came before,
// and watches for stalls on the transport's clock.
#include "http/transfer.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "http/curl_share.h"
#include "http/timeouts.h"

namespace quarrix::http {
namespace {

// Bytes held for the reader before the transfer is paused. With 64 KiB
// chunks from libcurl this keeps a few chunks in hand, enough to keep a
// fast link busy, while memory stays fixed whatever the body's size.
constexpr size_t kMaxBuffered = 256 * 1024;
// Upper bound of one wait in curl_multi_poll, so that cancellation and
// stalls are noticed promptly.
constexpr std::chrono::milliseconds kPollSlice{200};
// How long Close may spend reading a small remainder before it gives up and
// closes the connection instead.
constexpr std::chrono::milliseconds kDrainTime{2000};

}  // namespace

const Error ErrClosedBody("http: read on a closed body");

Transfer::Transfer(std::shared_ptr<CurlShare> share, const TransportOptions& opts,
                   std::shared_ptr<const Clock> clock)
    : share_(std::move(share)), api_(&share_->api()), opts_(opts), clock_(std::move(clock)) {}

Transfer::~Transfer() { Close(); }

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
  last_progress_ = clock_->Now();
  NarrowWindow(false);
  return n;
}

// The rest of the bytes wanted fits in the buffer: taking them without a
// pause lets the window shut right behind them, where a pause would leave
// it open to every byte that arrives meanwhile.
bool Transfer::LastWanted() const {
  return body_wanted_ > received_ && body_wanted_ - received_ <= static_cast<int64_t>(kMaxBuffered);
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

Status Transfer::Wait(std::chrono::steady_clock::time_point wait_start) {
  if (auto st = ctx_.Err(); !st) {
    failed_ = true;
    return st;
  }
  auto now = clock_->Now();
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

Status Transfer::WaitForHeaders() {
  // A request whose context has ended is not sent: on loopback the first
  // pump could otherwise send it and take the whole reply at once.
  if (auto st = ctx_.Err(); !st) {
    failed_ = true;
    return st;
  }
  auto start = clock_->Now();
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
  if (!easy_) return Fail(ErrClosedBody);
  // Chunks beyond the first are taken only while somebody reads: a reply
  // whose body is never read (a range reader's first GET) pulls no more
  // than one chunk, and the connection's window stays small.
  reading_ = true;
  struct Done {
    bool& flag;
    ~Done() { flag = false; }
  } done{reading_};
  auto start = clock_->Now();
  // More than the caller said it wanted: the window must grow again.
  if (off_ == buf_.size() && body_wanted_ >= 0 && received_ >= body_wanted_) WidenWindow();
  QUARRIX_ASSIGN_OR_RETURN(bool filled, Refill(start, !buf.empty()));
  if (!filled) return size_t{0};
  size_t n = std::min(buf.size(), buf_.size() - off_);
  std::memcpy(buf.data(), buf_.data() + off_, n);
  off_ += n;
  return n;
}

Result<bool> Transfer::Refill(std::chrono::steady_clock::time_point start, bool room) {
  while (off_ == buf_.size()) {
    if (done_) {
      if (result_ != CURLE_OK) return Fail(TransferError());
      return false;
    }
    if (!room) return false;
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
  return true;
}

bool Transfer::DrainSmallRemainder() {
  if (!easy_ || done_ || failed_ || !headers_done_ || ctx_.Done()) return false;
  int64_t len = content_length();
  if (len < 0 || len - received_ > kDrainLimit) return false;
  auto deadline = clock_->Now() + kDrainTime;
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
    if (clock_->Now() >= deadline || ctx_.Done()) break;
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

}  // namespace quarrix::http
