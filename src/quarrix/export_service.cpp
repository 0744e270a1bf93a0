#include "quarrix/client.h"

#include "base/saturate.h"
#include "base/strings.h"
#include "quarrix/client_impl.h"

namespace quarrix {

const Error ErrJobFailed(ErrorCode::kAborted, "export job failed");
const Error ErrTimeout(ErrorCode::kDeadlineExceeded, "timeout");

namespace {

// The identifier as one path segment: every byte outside the unreserved
// set escaped, and "." and ".." written so that they are not dot segments.
std::string PathSegment(std::string_view id) {
  if (id == ".") return "%2E";
  if (id == "..") return "%2E%2E";
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : id) {
    bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                      c == '-' || c == '.' || c == '_' || c == '~';
    if (unreserved) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    }
  }
  return out;
}

// Sends `req` and decodes the reply into a new job.
Result<ExportJob> SendForJob(Client& c, const Context& ctx, const http::Request& req) {
  ExportJob job;
  QUARRIX_RETURN_IF_ERROR(c.Do(ctx, req, &job));
  return job;
}

}  // namespace

Result<ExportJob> ExportService::GetExportJob(const Context& ctx, std::string_view id) {
  // "export/" alone would name the collection, not a job.
  if (id.empty()) return Fail(InvalidJobId(id));
  QUARRIX_ASSIGN_OR_RETURN(auto req, client_->NewRequest("GET", "export/" + PathSegment(id)));
  return client_->impl_->Retried(ctx, [&] { return SendForJob(*client_, ctx, req); });
}

Result<ExportJob> ExportService::WaitForExportJob(const Context& ctx, ExportJob job,
                                                  const WaitOptions& opts) {
  const auto clock = opts.clock ? opts.clock : client_->impl_->env_.clock;
  auto start = clock->Now();
  auto interval = opts.first_interval;
  // Sleeps and the limit beyond the clock's range are as long as it holds:
  // a wait without end, not a wrapped-around one.
  const auto limit = base::SaturatingCast<std::chrono::steady_clock::duration>(opts.limit);
  for (;;) {
    clock->Sleep(ctx, base::SaturatingCast<std::chrono::steady_clock::duration>(interval));
    QUARRIX_RETURN_IF_ERROR(ctx.Err());
    QUARRIX_ASSIGN_OR_RETURN(ExportJob polled, GetExportJob(ctx, job.Id));
    if (polled.Id.empty()) {
      return Fail("reply for export job " + base::Quote(job.Id) + " holds no job id");
    }
    if (!ValidJobId(polled.Id)) return Fail(InvalidJobId(polled.Id));
    job = std::move(polled);
    if (opts.polled) opts.polled(job);
    // The state is judged before the time: a job done at a late poll counts.
    if (job.IsFailed()) return Fail(ErrJobFailed);
    if (job.IsDone()) return job;
    interval = base::SaturatingAdd(interval, opts.increment);
    if (base::SaturatingSub(clock->Now(), start) > limit) return Fail(ErrTimeout);
  }
}

Result<ExportJob> SimpleExportService::CreateExport(const Context& ctx, const ExportConfig& config) {
  QUARRIX_RETURN_IF_ERROR(config.IsValid());
  QUARRIX_ASSIGN_OR_RETURN(auto req, client_->NewRequest("POST", "export/simple", &config));
  return SendForJob(*client_, ctx, req);
}

}  // namespace quarrix
