// What a transfer that failed says: a stall, or libcurl's result in words.
#include "http/transfer.h"

#include <string>

namespace quarrix::http {

const Error ErrStalled(ErrorCode::kUnavailable, "no data for longer than the stall limit");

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

Error Transfer::StallError() const {
  auto secs = std::chrono::duration_cast<std::chrono::seconds>(opts_.stall_timeout).count();
  std::string span = secs > 0 ? std::to_string(secs) + " seconds"
                              : std::to_string(opts_.stall_timeout.count()) + " ms";
  return Error::Wrap("no data from " + host_ + " for " + span, ErrStalled);
}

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
