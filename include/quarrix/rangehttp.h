/// @file
/// A seekable, random-access reader over one HTTP resource. It starts on the
/// body of an ordinary GET and serves reads from it for as long as the caller
/// moves forward from offset 0 by at most shortSeekBytes at a time; any other
/// move opens an open-ended range request ("Range: bytes=N-") at the next
/// read, guarded by If-Range, so that one reply serves any amount of forward
/// reading and a resource that changed between requests is reported rather
/// than read in mixed versions; a part whose ETag is not the first reply's
/// is of another version too. A host that answers with less than asked (a
/// 206 whose Content-Range ends before the resource does) is read on with the
/// next range request.
///
/// It knows nothing of what it reads. One caller at a time.
#include "quarrix/export.h"  // first: the language check
#if !defined(QUARRIX_RANGEHTTP_H_) && defined(QUARRIX_CXX20)
#define QUARRIX_RANGEHTTP_H_

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "quarrix/error.h"
#include "quarrix/export.h"
#include "quarrix/http.h"
#include "quarrix/io.h"

namespace quarrix::rangehttp {

/// Shared error values: the reader returns them themselves, so that
/// `err == ErrContentHasChanged` holds; one that a reply to a range request
/// caused carries that reply (err.As<RangeReply>()). A host that answers in
/// too small pieces gets an error of its own that wraps
/// ErrRangeRequestsNotSupported: Error::Is finds the values inside wrapping
/// errors too. Codes: ErrContentHasChanged and
/// ErrNoContentLength kFailedPrecondition, ErrInvalidRange kInvalidArgument;
/// a refused range request has the code of its reply's status (503
/// kUnavailable, 429 kResourceExhausted, 404 kNotFound...), or
/// kFailedPrecondition when the host answered but not with the range.
QUARRIX_EXPORT extern const Error ErrNoContentLength;            ///< "Content-Length was not set"
QUARRIX_EXPORT extern const Error ErrRangeRequestsNotSupported;  ///< "range requests are not supported by the remote server"
QUARRIX_EXPORT extern const Error ErrInvalidRange;               ///< "invalid range"
QUARRIX_EXPORT extern const Error ErrContentHasChanged;          ///< "content has changed since first request"

/// The reply to a range request that the reader refused (any status but 206,
/// or a 206 that does not fit), found with err.As<RangeReply>(): a 503 or 429
/// with its Retry-After tells a busy host from one without ranges.
struct QUARRIX_EXPORT RangeReply final : ErrorDetail {
  /// The HTTP status code: 503, 416, 200...
  int StatusCode = 0;
  /// The status line's text: "503 Service Unavailable".
  std::string Status;
  /// The reply's header fields.
  http::Header Header;
};

/// The largest forward move served by reading and discarding from the open
/// stream rather than by a new request.
inline constexpr int64_t shortSeekBytes = 1024;

/// Replies that end before the resource does may come in pieces as small as
/// the host likes; after this many such pieces, they must bring
/// leastAveragePieceBytes on average, or the reader gives up with
/// ErrRangeRequestsNotSupported: below that, a request per piece costs more
/// in headers and round trips than the piece is worth.
inline constexpr int freeShortPieces = 16;
/// The least that short pieces must bring on average, past freeShortPieces.
inline constexpr int64_t leastAveragePieceBytes = 4096;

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
  /// range request first when there is none, or when the current reply has
  /// brought all it announced before the resource's end. 0 for a non-empty
  /// buffer is the end of the resource; a reply that ends before the end its
  /// Content-Range announced fails with ErrUnexpectedEOF.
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

  /// Tells the reader that reads will stop at `end` (until told otherwise;
  /// -1 for no end): range requests opened from now on say so to the
  /// transport (http::Request::body_wanted), which then lets little beyond
  /// it arrive. Nothing else changes: the requests stay open-ended, and
  /// reading past `end` still works.
  void WillReadUpTo(int64_t end);

  /// The first reply (its body belongs to the reader).
  [[nodiscard]] const http::Response& response() const;
  /// The offset of the next byte a read returns.
  [[nodiscard]] int64_t position() const;
  /// The range requests started so far, failed ones included; the first
  /// reply is not one of them. A caller may show it, or give up past a
  /// bound of its own.
  [[nodiscard]] int64_t Requests() const;

 private:
  // The reader's state lives in the library, so that its layout is a
  // pointer whatever the reader comes to hold.
  class Impl;
  std::unique_ptr<Impl> impl_;
};

/// Makes a reader from the first reply and, optionally, a client.
QUARRIX_EXPORT std::unique_ptr<HttpReadSeeker> NewHttpReadSeeker(std::unique_ptr<http::Response> res,
                                                  std::shared_ptr<http::Client> c = nullptr);

}  // namespace quarrix::rangehttp

#endif  // QUARRIX_RANGEHTTP_H_
