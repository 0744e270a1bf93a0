// Reading a remote archive through the failures of the way. A read that a
// dropped, cut or stalled connection, or a busy server (5xx, 429), ends
// early is taken up again at the byte where it stopped, with a new range
// request of the range reader, guarded by If-Range like every other, after
// a pause; a few attempts at one position, then the failure stands as it
// came. What the server says about the resource itself (it changed, ranges
// are refused, the range is invalid) is never tried again.
//
// The range reader keeps its own behaviour: the resuming sits in front of
// it, as the random-access source that the ZIP reader reads.
#ifndef QX_RESUME_RESUMING_READER_H_
#define QX_RESUME_RESUMING_READER_H_

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "quarrix/export_job.h"
#include "quarrix/http.h"
#include "quarrix/io.h"
#include "quarrix/rangehttp.h"

namespace quarrix {

// The longest wait that a server's Retry-After may ask for; a server that
// wants a longer one is not asked again.
inline constexpr std::chrono::seconds kLongestRetryAfter{60};

// Sends through another transport and keeps the status and Retry-After of
// the last reply, so that a refused range request can be told apart: a busy
// or failing server (5xx, 429) from one that does not serve ranges.
class ReplyWatch : public http::RoundTripper {
 public:
  explicit ReplyWatch(std::shared_ptr<http::RoundTripper> next) : next_(std::move(next)) {}
  Result<std::unique_ptr<http::Response>> RoundTrip(const http::Request& req) override;

  int status() const { return status_; }  // 0 before the first reply
  const std::string& retry_after() const { return retry_after_; }

 private:
  std::shared_ptr<http::RoundTripper> next_;
  int status_ = 0;
  std::string retry_after_;
};

// The wait that a Retry-After value asks for at `now`: delta seconds or an
// HTTP date (a past date is no wait); nullopt when it is neither.
std::optional<std::chrono::seconds> ParseRetryAfter(std::string_view value,
                                                    std::chrono::system_clock::time_point now);

class ResumingReader : public ReaderAt {
 public:
  // Reads `src`, whose range requests go through `watch`; the attempts, the
  // sleep, the notice and the context come from `opts`.
  ResumingReader(std::shared_ptr<rangehttp::HttpReadSeeker> src, std::shared_ptr<const ReplyWatch> watch,
                 const DownloadOptions& opts);

  // As the range reader's ReadAt, with the failures of the way retried.
  Result<size_t> ReadAt(std::span<char> buf, int64_t off) override;

 private:
  Result<size_t> ReadOnce(std::span<char> buf, int64_t at);
  // The pause before another attempt after `failed` failed ones, or nullopt
  // when `cause` is not worth one.
  std::optional<std::chrono::milliseconds> PauseAfter(const Error& cause, int failed) const;
  Status Wait(const Error& cause, int attempt, std::chrono::milliseconds pause);

  std::shared_ptr<rangehttp::HttpReadSeeker> src_;
  std::shared_ptr<const ReplyWatch> watch_;
  int64_t size_;
  int attempts_;
  Context ctx_;
  std::function<void(const Context&, std::chrono::milliseconds)> sleep_;
  std::function<void(const DownloadRetry&)> retrying_;
};

// A range reader over `first` (the reply to the archive's plain GET), whose
// range requests go out through `client`, and the resuming reader in front
// of it.
struct ArchiveSource {
  std::shared_ptr<rangehttp::HttpReadSeeker> reader;
  std::shared_ptr<ReaderAt> source;
};
ArchiveSource NewArchiveSource(std::unique_ptr<http::Response> first,
                               const std::shared_ptr<http::Client>& client, const DownloadOptions& opts);

}  // namespace quarrix

#endif  // QX_RESUME_RESUMING_READER_H_
