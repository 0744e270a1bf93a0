#include "resume/resuming_reader.h"

#include <time.h>

#include <algorithm>

namespace quarrix {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// The pause after the first failure at a position, doubled after each
// further one.
constexpr milliseconds kFirstPause{1000};
constexpr milliseconds kLongestPause{60000};

bool Busy(int status) { return status == 429 || (status >= 500 && status <= 599); }

std::string_view TrimSpaces(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

}  // namespace

Result<std::unique_ptr<http::Response>> ReplyWatch::RoundTrip(const http::Request& req) {
  auto res = next_->RoundTrip(req);
  status_ = res ? (*res)->status_code : 0;
  retry_after_ = res ? (*res)->header.Get("Retry-After") : "";
  return res;
}

std::optional<seconds> ParseRetryAfter(std::string_view value, std::chrono::system_clock::time_point now) {
  value = TrimSpaces(value);
  if (value.empty()) return std::nullopt;
  if (std::all_of(value.begin(), value.end(), [](char ch) { return ch >= '0' && ch <= '9'; })) {
    // Nine digits are years: beyond any wait worth keeping exactly.
    if (value.size() > 9) return seconds(999999999);
    return seconds(std::stoll(std::string(value)));
  }
  std::string text(value);
  struct tm tm = {};
  const char* end = strptime(text.c_str(), "%a, %d %b %Y %H:%M:%S GMT", &tm);
  if (end == nullptr || *end != '\0') return std::nullopt;
  auto at = std::chrono::system_clock::from_time_t(timegm(&tm));
  if (at <= now) return seconds(0);
  return std::chrono::ceil<seconds>(at - now);
}

ResumingReader::ResumingReader(std::shared_ptr<rangehttp::HttpReadSeeker> src,
                               std::shared_ptr<const ReplyWatch> watch, const DownloadOptions& opts)
    : src_(std::move(src)),
      watch_(std::move(watch)),
      size_(src_->response().content_length),
      attempts_(opts.read_attempts),
      ctx_(opts.ctx ? opts.ctx : Context::Background()),
      sleep_(opts.sleep),
      retrying_(opts.retrying) {}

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
    if (n && at >= size_) break;  // the end of the archive
    // A stream that ends before the archive does was cut short too; when
    // that persists, the short count goes up as it always did.
    Error cause = n ? ErrUnexpectedEOF : n.error();
    auto pause = PauseAfter(cause, ++failed);
    if (!pause) {
      if (n) return got;
      return std::unexpected(cause);
    }
    if (auto st = Wait(cause, failed + 1, *pause); !st) return std::unexpected(st.error());
  }
  return got;
}

Result<size_t> ResumingReader::ReadOnce(std::span<char> buf, int64_t at) {
  // Seek keeps the current stream when it already stands at `at` (or a
  // short way before it); after a failure there is none, and the read
  // opens a range request at `at`.
  if (auto moved = src_->Seek(at, 0); !moved) return std::unexpected(moved.error());
  return src_->Read(buf);
}

std::optional<milliseconds> ResumingReader::PauseAfter(const Error& cause, int failed) const {
  if (failed >= attempts_ || ctx_.Done() || cause.Is(ErrCanceled)) return std::nullopt;
  if (cause.Is(rangehttp::ErrRangeRequestsNotSupported)) {
    // The one refusal that can be a passing state of the server.
    if (!Busy(watch_->status())) return std::nullopt;
    if (auto wait = ParseRetryAfter(watch_->retry_after(), std::chrono::system_clock::now())) {
      if (*wait > kLongestRetryAfter) return std::nullopt;
      return *wait;
    }
  } else if (cause.Is(rangehttp::ErrContentHasChanged) || cause.Is(rangehttp::ErrInvalidRange) ||
             cause.Is(rangehttp::ErrNoContentLength)) {
    return std::nullopt;
  }
  // Everything else went wrong on the way: the connection, the transfer.
  return std::min(kLongestPause, kFirstPause * (int64_t{1} << std::min(failed - 1, 16)));
}

Status ResumingReader::Wait(const Error& cause, int attempt, milliseconds pause) {
  // The broken stream goes; the next read asks for the position anew.
  (void)src_->Close();
  if (retrying_) {
    bool refused = cause.Is(rangehttp::ErrRangeRequestsNotSupported);
    retrying_(DownloadRetry{cause, refused ? watch_->status() : 0, attempt, pause});
  }
  if (sleep_) {
    sleep_(ctx_, pause);
  } else {
    Sleep(ctx_, pause);
  }
  return ctx_.Err();
}

ArchiveSource NewArchiveSource(std::unique_ptr<http::Response> first,
                               const std::shared_ptr<http::Client>& client, const DownloadOptions& opts) {
  auto watch = std::make_shared<ReplyWatch>(client->transport);
  std::shared_ptr<rangehttp::HttpReadSeeker> reader =
      rangehttp::NewHttpReadSeeker(std::move(first), std::make_shared<http::Client>(watch));
  auto source = std::make_shared<ResumingReader>(reader, watch, opts);
  return {std::move(reader), std::move(source)};
}

}  // namespace quarrix
