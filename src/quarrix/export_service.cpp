#include "quarrix/client.h"
#include "quarrix/job_id.h"

namespace quarrix {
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

// Sends `req` and decodes the reply into a new job; the job comes back even
// beside an error, filled as far as the reply went.
ApiResult<ExportJob> SendForJob(Client& c, const Context& ctx, const http::Request& req) {
  ApiResult<ExportJob> out;
  ExportJob job;
  auto sent = c.Do(ctx, req, &job);
  out.value = std::move(job);
  out.response = std::move(sent.response);
  out.error = std::move(sent.error);
  return out;
}

}  // namespace

ApiResult<ExportJob> ExportService::GetExportJob(const Context& ctx, std::string_view id) {
  // "export/" alone would name the collection, not a job.
  if (id.empty()) return {std::nullopt, nullptr, InvalidJobId(id)};
  auto req = client_->NewRequest("GET", "export/" + PathSegment(id));
  if (!req) return {std::nullopt, nullptr, req.error()};
  return SendForJob(*client_, ctx, *req);
}

ApiResult<ExportJob> SimpleExportService::CreateExport(const Context& ctx, const ExportConfig& config) {
  if (auto errs = config.IsValid(); !errs.empty()) return {std::nullopt, nullptr, errs.front()};
  auto req = client_->NewRequest("POST", "export/simple", &config);
  if (!req) return {std::nullopt, nullptr, req.error()};
  return SendForJob(*client_, ctx, *req);
}

}  // namespace quarrix
