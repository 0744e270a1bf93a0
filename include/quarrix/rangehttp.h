/// @file
/// A seekable, random-access reader over one HTTP resource. It starts on the
/// body of an ordinary GET and serves reads from it for as long as the caller
/// moves forward from offset 0 by at most shortSeekBytes at a time; any other
/// move opens an open-ended range request ("Range: bytes=N-") at the next
/// read, guarded by If-Range, so that one reply serves any amount of forward
/// reading and a resource that changed between requests is reported rather
/// than read in mixed versions.
///
/// It knows nothing of what it reads. One caller at a time.
#ifndef QUARRIX_RANGEHTTP_H_
#define QUARRIX_RANGEHTTP_H_

#include <cstdint>
#include <memory>
#include <span>

#include "quarrix/error.h"
#include "quarrix/export.h"
#include "quarrix/http.h"
#include "quarrix/io.h"

namespace quarrix::rangehttp {

/// Shared error values; compare with == or Error::Is.
QUARRIX_EXPORT extern const Error ErrNoContentLength;            ///< "Content-Length was not set"
QUARRIX_EXPORT extern const Error ErrRangeRequestsNotSupported;  ///< "range requests are not supported by the remote server"
QUARRIX_EXPORT extern const Error ErrInvalidRange;               ///< "invalid range"
QUARRIX_EXPORT extern const Error ErrContentHasChanged;          ///< "content has changed since first request"

/// The largest forward move served by reading and discarding from the open
/// stream rather than by a new request.
inline constexpr int64_t shortSeekBytes = 1024;

/// A sequential, positioned and seekable reader of one remote resource.
///
/// Threads: one thread at a time (it holds one open reply and a position);
/// give each thread its own reader. Its client may be shared.
class QUARRIX_EXPORT HttpReadSeeker : public ReadCloser, public ReaderAt {
 public:
  /// Takes over `res`, the reply to a full GET whose body has not been read;
  /// its request (after redirects, the last one) becomes the template of the
  /// range requests, which go out through `c` (a new default client when
  /// null). Nothing is sent and nothing is read here.
  HttpReadSeeker(std::unique_ptr<http::Response> res, std::shared_ptr<http::Client> c);
  /// Closes the current stream, if any.
  ~HttpReadSeeker() override;

  /// Reads once from the current stream at the current position, opening a
  /// range request first when there is none. 0 for a non-empty buffer is the
  /// end of the resource.
  [[nodiscard]] Result<size_t> Read(std::span<char> buf) override;

  /// Moves to `off` as Seek(off, 0) does, then reads until `buf` is full or
  /// the resource ends; a short count means the end was reached.
  [[nodiscard]] Result<size_t> ReadAt(std::span<char> buf, int64_t off) override;

  /// Moves the position: whence 0 from the start, 1 from the current
  /// position, 2 from the end (which needs the first reply's Content-Length).
  /// Sends nothing; a move of 1 to shortSeekBytes forward discards bytes from
  /// the open stream, any other move closes it.
  [[nodiscard]] Result<int64_t> Seek(int64_t offset, int whence);

  /// Closes the current stream, if any. The reader stays usable: the next
  /// read opens a new range request at the current position.
  [[nodiscard]] Status Close() override;

  /// The first reply (its body belongs to the reader).
  const http::Response& response() const { return *res_; }
  /// The offset of the next byte a read returns.
  int64_t position() const { return pos_; }

  /// Range requests started so far; the first GET is not counted.
  int Requests = 0;

 private:
  http::Request newRequest() const;
  Status rangeRequest();
  void closeStream();

  std::shared_ptr<http::Client> c_;
  http::Request req_;
  std::unique_ptr<http::Response> res_;
  Context ctx_;
  std::unique_ptr<ReadCloser> r_;
  int64_t pos_ = 0;
};

/// Makes a reader from the first reply and, optionally, a client.
QUARRIX_EXPORT std::unique_ptr<HttpReadSeeker> NewHttpReadSeeker(std::unique_ptr<http::Response> res,
                                                  std::shared_ptr<http::Client> c = nullptr);

}  // namespace quarrix::rangehttp

#endif  // QUARRIX_RANGEHTTP_H_
