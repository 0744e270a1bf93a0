#include "retry/resuming_reader.h"

#include <time.h>

#include <algorithm>
#include <cassert>
#include <string>

#include "base/saturate.h"

namespace quarrix::retry {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// Nine digits are years: beyond any wait worth keeping exactly.
constexpr seconds kLongestRetryAfter{999999999};

bool Busy(int status) { return status == 429 || (status >= 500 && status <= 599); }

std::string_view TrimSpaces(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// The 5xx or 429 reply behind a refusal, or nullptr: a host that is busy
// now, as opposed to one that does not serve ranges.
const rangehttp::RangeReply* BusyReply(const Error& cause) {
  if (!cause.Is(rangehttp::ErrRangeRequestsNotSupported)) return nullptr;
  const auto* reply = cause.As<rangehttp::RangeReply>();
  return reply && Busy(reply->StatusCode) ? reply : nullptr;
}

}  // namespace

std::optional<seconds> ParseRetryAfter(std::string_view value, std::chrono::system_clock::time_point now) {
  value = TrimSpaces(value);
  if (value.empty()) return std::nullopt;
  if (std::all_of(value.begin(), value.end(), [](char ch) { return ch >= '0' && ch <= '9'; })) {
    if (value.size() > 9) return kLongestRetryAfter;
    return seconds(std::stoll(std::string(value)));
  }
  std::string text(value);
  struct tm tm = {};
  const char* end = strptime(text.c_str(), "%a, %d %b %Y %H:%M:%S GMT", &tm);
  if (end != text.c_str() + text.size()) return std::nullopt;  // a NUL ends no date
  // In whole seconds since the epoch: a date in the year 9999 is beyond
  // what the system clock's unit holds.
  int64_t at = timegm(&tm);
  int64_t from = std::chrono::floor<seconds>(now.time_since_epoch()).count();
  if (at <= from) return seconds(0);
  return std::min(seconds(at - from), kLongestRetryAfter);
}

ResumingReader::ResumingReader(std::shared_ptr<rangehttp::HttpReadSeeker> src, Options opts)
    : src_(std::move(src)), size_(src_->response().content_length), opts_(std::move(opts)) {
  if (!opts_.ctx) opts_.ctx = Context::Background();
  assert(opts_.clock != nullptr && opts_.wall_clock != nullptr);
}

Result<size_t> ResumingReader::ReadAt(std::span<char> buf, int64_t off) {
  size_t got = 0;
  int failed = 0;  // attempts that failed at the current position
  while (got < buf.size()) {
    int64_t at = off + static_cast<int64_t>(got);
    auto n = ReadOnce(buf.subspan(got), at);
    if (n && *n > 0) {
      got += *n;
      failed = 0;
      continue;
    }
    if (n && at >= size_) break;  // the end of the resource
    // A stream that ends before the resource does was cut short too; when
    // that persists, the read returns the bytes it got (a short count), as
    // the range reader's ReadAt does at the resource's end.
    Error cause = n ? ErrUnexpectedEOF : n.error();
    auto pause = PauseAfter(cause, ++failed);
    if (!pause && n && pause.error() == cause) return got;
    QUARRIX_ASSIGN_OR_RETURN(milliseconds wait, std::move(pause));
    QUARRIX_RETURN_IF_ERROR(Wait(cause, failed + 1, wait));
  }
  return got;
}

Result<size_t> ResumingReader::ReadOnce(std::span<char> buf, int64_t at) {
  // Seek keeps the current stream when it already stands at `at` (or a
  // short way before it); after a failure there is none, and the read
  // opens a range request at `at`.
  QUARRIX_RETURN_IF_ERROR(src_->Seek(at, 0));
  return src_->Read(buf);
}

Result<milliseconds> ResumingReader::PauseAfter(const Error& cause, int failed) const {
  const Policy& p = opts_.policy;
  if (failed >= p.attempts || opts_.ctx.Done() || cause.Is(ErrCanceled)) return Fail(cause);
  if (cause.Is(rangehttp::ErrRangeRequestsNotSupported)) {
    // The one refusal that can be a passing state of the host.
    const auto* busy = BusyReply(cause);
    if (!busy) return Fail(cause);
    if (auto wait = ParseRetryAfter(busy->Header.Get("Retry-After"), opts_.wall_clock())) {
      if (*wait > p.longest_retry_after) {
        return Fail(Error::Wrap(
            "download host asked to retry after " + std::to_string(wait->count()) + " s", cause));
      }
      return base::SaturatingCast<milliseconds>(*wait);
    }
  } else if (cause.Is(rangehttp::ErrContentHasChanged) || cause.Is(rangehttp::ErrInvalidRange) ||
             cause.Is(rangehttp::ErrNoContentLength)) {
    return Fail(cause);
  }
  // Everything else went wrong on the way: the connection, the transfer.
  return DoublingPause(p, failed);
}

milliseconds DoublingPause(const Policy& p, int failed) {
  auto doubled = base::SaturatingMul(p.first_pause, int64_t{1} << std::clamp(failed - 1, 0, 16));
  return std::max(milliseconds::zero(), std::min(p.longest_pause, doubled));
}

Status ResumingReader::Wait(const Error& cause, int attempt, milliseconds pause) {
  // The broken stream goes; the next read asks for the position anew.
  (void)src_->Close();
  if (opts_.notice) {
    const auto* busy = BusyReply(cause);
    opts_.notice(Notice{cause, busy ? busy->StatusCode : 0, attempt, pause});
  }
  opts_.clock->Sleep(opts_.ctx, base::SaturatingCast<std::chrono::steady_clock::duration>(pause));
  return opts_.ctx.Err();
}

}  // namespace quarrix::retry
