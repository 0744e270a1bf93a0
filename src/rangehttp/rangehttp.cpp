#include "quarrix/rangehttp.h"

#include <algorithm>
#include <array>
#include <string_view>

#include "rangehttp/range_reply.h"

namespace quarrix::rangehttp {

const Error ErrNoContentLength(ErrorCode::kFailedPrecondition, "Content-Length was not set");
// No code of its own: each refusal has the code of its reply (see WithReply).
const Error ErrRangeRequestsNotSupported("range requests are not supported by the remote server");
const Error ErrInvalidRange(ErrorCode::kInvalidArgument, "invalid range");
const Error ErrContentHasChanged(ErrorCode::kFailedPrecondition, "content has changed since first request");

namespace {

// `err` itself (equal to it), carrying `res`. An error status says
// what kind of refusal it is (a busy host, a missing archive); any other
// reply that does not fit is a host that does not serve ranges as asked.
Error WithReply(const Error& err, const http::Response& res) {
  auto d = std::make_shared<RangeReply>();
  d->StatusCode = res.status_code;
  d->Status = res.status;
  d->Header = res.header;
  ErrorCode code = res.status_code >= 400 ? http::CodeOfStatus(res.status_code) : ErrorCode::kFailedPrecondition;
  return err.WithDetail(std::move(d), code);
}

}  // namespace

// What HttpReadSeeker holds; its public operations come here. Hidden,
// unlike the class it belongs to: nothing of it is exported.
class __attribute__((visibility("hidden"))) HttpReadSeeker::Impl final : public ReadCloser {
 public:
  Impl(std::unique_ptr<http::Response> res, std::shared_ptr<http::Client> c);
  ~Impl() override;
  Result<size_t> Read(std::span<char> buf) override;
  Result<size_t> ReadAt(std::span<char> buf, int64_t off);
  Result<int64_t> Seek(int64_t offset, int whence);
  Status Close() override;

 private:
  friend class HttpReadSeeker;
  http::Request newRequest() const;
  Status rangeRequest();
  Status Adopt(std::unique_ptr<http::Response> res);
  Status NextPiece();
  int64_t WantedFromHere() const;
  void CloseStream();

  std::shared_ptr<http::Client> c_;
  http::Request req_;
  std::unique_ptr<http::Response> res_;
  Context ctx_;
  std::unique_ptr<ReadCloser> r_;
  int64_t pos_ = 0;
  // The resource's length: the first reply's Content-Length, else what a
  // 206 said; -1 while unknown.
  int64_t size_ = -1;
  // Where the current stream began, and where its reply said it ends (one
  // past its last byte); -1 when it did not say.
  int64_t start_ = 0;
  int64_t end_ = -1;
  // Where the caller said its reads stop; -1 when it did not.
  int64_t read_end_ = -1;
  // The replies that ended before the resource did, and their bytes.
  int short_pieces_ = 0;
  int64_t short_piece_bytes_ = 0;
  // The range requests started.
  int64_t requests_ = 0;
};

HttpReadSeeker::HttpReadSeeker(std::unique_ptr<http::Response> res, std::shared_ptr<http::Client> c)
    : impl_(std::make_unique<Impl>(std::move(res), std::move(c))) {}

HttpReadSeeker::~HttpReadSeeker() = default;

Result<size_t> HttpReadSeeker::Read(std::span<char> buf) { return impl_->Read(buf); }

Result<size_t> HttpReadSeeker::ReadAt(std::span<char> buf, int64_t off) { return impl_->ReadAt(buf, off); }

Result<int64_t> HttpReadSeeker::Seek(int64_t offset, int whence) { return impl_->Seek(offset, whence); }

Status HttpReadSeeker::Close() { return impl_->Close(); }

const http::Response& HttpReadSeeker::response() const { return *impl_->res_; }

int64_t HttpReadSeeker::position() const { return impl_->pos_; }

int64_t HttpReadSeeker::Requests() const { return impl_->requests_; }

void HttpReadSeeker::WillReadUpTo(int64_t end) { impl_->read_end_ = end; }

std::unique_ptr<HttpReadSeeker> NewHttpReadSeeker(std::unique_ptr<http::Response> res,
                                                  std::shared_ptr<http::Client> c) {
  return std::make_unique<HttpReadSeeker>(std::move(res), std::move(c));
}

HttpReadSeeker::Impl::Impl(std::unique_ptr<http::Response> res,
                           std::shared_ptr<http::Client> c)
    : c_(c ? std::move(c) : std::make_shared<http::Client>()), res_(std::move(res)) {
  if (res_->request) req_ = *res_->request;
  ctx_ = req_.ctx ? req_.ctx : Context::Background();
  r_ = std::move(res_->body);
  end_ = size_ = res_->content_length;
}

HttpReadSeeker::Impl::~Impl() { CloseStream(); }

void HttpReadSeeker::Impl::CloseStream() {
  if (r_) {
    (void)r_->Close();
    r_.reset();
  }
}

Result<size_t> HttpReadSeeker::Impl::Read(std::span<char> buf) {
  // What lies before the resource cannot be asked for.
  if (pos_ < 0) return Fail(ErrorCode::kInvalidArgument, "rangehttp: negative position " + std::to_string(pos_));
  if (!r_) {
    QUARRIX_RETURN_IF_ERROR(rangeRequest());
  } else if (!buf.empty() && pos_ == end_ && end_ != size_) {
    QUARRIX_RETURN_IF_ERROR(NextPiece());
  }
  // Nothing beyond what the reply announced is taken for the resource.
  if (end_ >= 0) buf = buf.first(static_cast<size_t>(std::clamp<int64_t>(end_ - pos_, 0, buf.size())));
  QUARRIX_ASSIGN_OR_RETURN(size_t n, r_->Read(buf));
  if (n == 0 && !buf.empty() && end_ >= 0) return Fail(ErrUnexpectedEOF);  // short of its own end
  pos_ += static_cast<int64_t>(n);
  return n;
}

Result<size_t> HttpReadSeeker::Impl::ReadAt(std::span<char> buf, int64_t off) {
  QUARRIX_RETURN_IF_ERROR(Seek(off, 0));
  return ReadFull(*this, buf);
}

Result<int64_t> HttpReadSeeker::Impl::Seek(int64_t offset, int whence) {
  int64_t target = offset;
  if (whence == 1) {
    target = pos_ + offset;
  } else if (whence == 2) {
    if (res_->content_length <= 0) return Fail(ErrNoContentLength);
    target = res_->content_length + offset;
  }
  if (r_) {
    if (pos_ < target && target - pos_ <= shortSeekBytes) {
      std::array<char, shortSeekBytes> scratch;
      while (pos_ < target) {
        auto want = static_cast<size_t>(target - pos_);
        QUARRIX_ASSIGN_OR_RETURN(size_t n, Read(std::span<char>(scratch.data(), want)));
        if (n == 0) return Fail(ErrUnexpectedEOF);
      }
    }
    if (pos_ != target) CloseStream();
  }
  pos_ = target;
  return target;
}

Status HttpReadSeeker::Impl::Close() {
  CloseStream();
  return Ok();
}

http::Request HttpReadSeeker::Impl::newRequest() const {
  http::Request next = req_.WithContext(ctx_);  // header lists of its own
  if (req_.content_length == 0) next.body.reset();
  return next;
}

// The current reply brought everything it announced, and the resource goes
// on: the host sends it in pieces, and the next one is asked for at once.
Status HttpReadSeeker::Impl::NextPiece() {
  ++short_pieces_;
  short_piece_bytes_ += end_ - start_;
  if (short_pieces_ > freeShortPieces && short_piece_bytes_ < short_pieces_ * leastAveragePieceBytes) {
    int64_t average = short_piece_bytes_ / short_pieces_;
    return Fail(Error::Wrap(ErrorCode::kFailedPrecondition,
                            ErrRangeRequestsNotSupported.message() + ": it answers in pieces of " +
                                std::to_string(average) + (average == 1 ? " byte" : " bytes") +
                                " on average, fewer than " + std::to_string(leastAveragePieceBytes),
                            ErrRangeRequestsNotSupported));
  }
  CloseStream();
  return rangeRequest();
}

Status HttpReadSeeker::Impl::rangeRequest() {
  req_ = newRequest();
  req_.header.Set("Range", "bytes=" + std::to_string(pos_) + "-");
  std::string last_modified = res_->header.Get("Last-Modified");
  std::string etag = res_->header.Get("ETag");
  // If-Range takes a strong validator only; a weak tag is compared with
  // each reply's instead.
  std::string_view validator = IfRangeValidator(last_modified, etag);
  if (!validator.empty()) {
    req_.header.Set("If-Range", std::string(validator));
  } else {
    req_.header.Del("If-Range");
  }
  req_.body_wanted = WantedFromHere();
  ++requests_;
  QUARRIX_ASSIGN_OR_RETURN(std::unique_ptr<http::Response> res, c_->Do(req_));
  return Adopt(std::move(res));
}

// How much of a reply starting at the current position the caller said it
// will read; -1 for all of it.
int64_t HttpReadSeeker::Impl::WantedFromHere() const { return read_end_ > pos_ ? read_end_ - pos_ : -1; }

// Makes the body of the reply to a range request for `pos_` the current
// stream when the reply serves it; closes it otherwise.
Status HttpReadSeeker::Impl::Adopt(std::unique_ptr<http::Response> res) {
  std::string etag = res_->header.Get("ETag");
  // What the request carried, as rangeRequest set it.
  bool if_range_sent = !req_.header.Get("If-Range").empty();
  auto served = JudgeRangeReply(*res, {.pos = pos_, .size = size_, .etag = etag, .if_range_sent = if_range_sent});
  if (!served) {
    (void)res->body->Close();
    return Fail(WithReply(served.error(), *res));
  }
  r_ = std::move(res->body);
  start_ = pos_;
  end_ = served->end;
  size_ = served->size;
  return Ok();
}

}  // namespace quarrix::rangehttp
