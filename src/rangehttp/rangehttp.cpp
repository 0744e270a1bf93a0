#include "quarrix/rangehttp.h"

#include <algorithm>
#include <array>

namespace quarrix::rangehttp {

const Error ErrNoContentLength(ErrorCode::kFailedPrecondition, "Content-Length was not set");
const Error ErrRangeRequestsNotSupported(ErrorCode::kFailedPrecondition, "range requests are not supported by the remote server");
const Error ErrInvalidRange(ErrorCode::kInvalidArgument, "invalid range");
const Error ErrContentHasChanged(ErrorCode::kFailedPrecondition, "content has changed since first request");

HttpReadSeeker::HttpReadSeeker(std::unique_ptr<http::Response> res,
                               std::shared_ptr<http::Client> c)
    : c_(c ? std::move(c) : std::make_shared<http::Client>()), res_(std::move(res)) {
  if (res_->request) req_ = *res_->request;
  ctx_ = req_.ctx ? req_.ctx : Context::Background();
  r_ = std::move(res_->body);
}

HttpReadSeeker::~HttpReadSeeker() { closeStream(); }

std::unique_ptr<HttpReadSeeker> NewHttpReadSeeker(std::unique_ptr<http::Response> res,
                                                  std::shared_ptr<http::Client> c) {
  return std::make_unique<HttpReadSeeker>(std::move(res), std::move(c));
}

void HttpReadSeeker::closeStream() {
  if (r_) {
    (void)r_->Close();
    r_.reset();
  }
}

Result<size_t> HttpReadSeeker::Read(std::span<char> buf) {
  // What lies before the resource cannot be asked for.
  if (pos_ < 0) return Fail(ErrorCode::kInvalidArgument, "rangehttp: negative position " + std::to_string(pos_));
  if (!r_) {
    if (auto st = rangeRequest(); !st) return std::unexpected(st.error());
  }
  auto n = r_->Read(buf);
  if (n) pos_ += static_cast<int64_t>(*n);
  return n;
}

Result<size_t> HttpReadSeeker::ReadAt(std::span<char> buf, int64_t off) {
  if (auto moved = Seek(off, 0); !moved) return std::unexpected(moved.error());
  return ReadFull(*this, buf);
}

Result<int64_t> HttpReadSeeker::Seek(int64_t offset, int whence) {
  int64_t target = offset;
  if (whence == 1) {
    target = pos_ + offset;
  } else if (whence == 2) {
    if (res_->content_length <= 0) return std::unexpected(ErrNoContentLength);
    target = res_->content_length + offset;
  }
  if (r_) {
    if (pos_ < target && target - pos_ <= shortSeekBytes) {
      std::array<char, shortSeekBytes> scratch;
      while (pos_ < target) {
        auto want = static_cast<size_t>(target - pos_);
        auto n = Read(std::span<char>(scratch.data(), want));
        if (!n) return std::unexpected(n.error());
        if (*n == 0) return std::unexpected(ErrUnexpectedEOF);
      }
    }
    if (pos_ != target) closeStream();
  }
  pos_ = target;
  return target;
}

Status HttpReadSeeker::Close() {
  closeStream();
  return Ok();
}

http::Request HttpReadSeeker::newRequest() const {
  http::Request next = req_.WithContext(ctx_);  // header lists of its own
  if (req_.content_length == 0) next.body.reset();
  return next;
}

Status HttpReadSeeker::rangeRequest() {
  req_ = newRequest();
  req_.header.Set("Range", "bytes=" + std::to_string(pos_) + "-");
  std::string last_modified = res_->header.Get("Last-Modified");
  std::string etag = res_->header.Get("ETag");
  if (!last_modified.empty()) {
    req_.header.Set("If-Range", last_modified);
  } else if (!etag.empty()) {
    req_.header.Set("If-Range", etag);
  } else {
    req_.header.Del("If-Range");
  }
  ++Requests;
  auto res = c_->Do(req_);
  if (!res) return std::unexpected(res.error());
  auto reject = [&](const Error& e) {
    (void)(*res)->body->Close();
    return std::unexpected(e);
  };
  int status = (*res)->status_code;
  if (status == 416) return reject(ErrInvalidRange);
  if (status == 200) {
    if (pos_ > 0) return reject(ErrContentHasChanged);
    if (!etag.empty() && (*res)->header.Get("ETag") != etag) return reject(ErrContentHasChanged);
  } else if (status != 206) {
    return reject(ErrRangeRequestsNotSupported);
  }
  r_ = std::move((*res)->body);
  return Ok();
}

}  // namespace quarrix::rangehttp
