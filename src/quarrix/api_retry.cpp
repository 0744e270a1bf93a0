// The pauses between the attempts at a request to the API that is safe to
// repeat, and the attempts themselves (Client::Impl::Retried).
#include "quarrix/api_retry.h"

#include <string>

#include "base/saturate.h"
#include "quarrix/client.h"
#include "quarrix/client_impl.h"
#include "retry/resuming_reader.h"

namespace quarrix {

Result<std::chrono::milliseconds> ApiPause(const retry::Policy& p, const Error& err, int failed,
                                           std::chrono::system_clock::time_point now) {
  if (failed >= p.attempts) return Fail(err);
  const ApiReply* reply = ReplyOf(err);
  int status = reply ? reply->StatusCode : 0;
  auto doubling = retry::DoublingPause(p, failed);
  if (status >= 500 || status == 429) {
    auto asked = retry::ParseRetryAfter(reply->Header.Get("Retry-After"), now);
    if (!asked) {
      if (status == 429) return Fail(err);  // busy, but for how long?
      return doubling;
    }
    if (*asked > p.longest_retry_after) {
      return Fail(Error::Wrap("service asked to retry after " + std::to_string(asked->count()) + " s", err));
    }
    return base::SaturatingCast<std::chrono::milliseconds>(*asked);
  }
  // A connection that could not be made, or broke before or during a reply.
  if (status < 300 && err.code() == ErrorCode::kUnavailable) return doubling;
  return Fail(err);
}

Result<ExportJob> Client::Impl::Retried(const Context& ctx, const std::function<Result<ExportJob>()>& attempt) {
  auto got = attempt();
  if (!options_.retry) return got;
  for (int failed = 1; !got; ++failed) {
    QUARRIX_ASSIGN_OR_RETURN(auto pause, ApiPause(*options_.retry, got.error(), failed, env_.wall_clock()));
    env_.clock->Sleep(ctx, pause);
    QUARRIX_RETURN_IF_ERROR(ctx.Err());
    got = attempt();
  }
  return got;
}

}  // namespace quarrix
