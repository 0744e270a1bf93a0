// The inside of Service, shared by the files that implement its routes.
#ifndef QX_SANDBOX_SERVICE_IMPL_H_
#define QX_SANDBOX_SERVICE_IMPL_H_

#include <chrono>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "sandbox/export_request.h"
#include "sandbox/service.h"

namespace sandbox {

// One version of a job's archive with its validators.
struct ArchiveVersion {
  std::shared_ptr<ContentSource> content;
  std::string etag;  // strong
  std::string last_modified;
};

struct JobState {
  std::string id;
  std::optional<ExportRequest> request;  // absent for registered archives
  std::chrono::steady_clock::time_point created;
  int64_t price = 0;
  JobFaults faults;
  ArchiveVersion archive;
  std::optional<ArchiveVersion> rerun;  // served once the archive changes
  std::map<std::string, int64_t> content;
  bool served_once = false;
  ServeCounters counters;
};

// Validators for `bytes` made at `made`.
ArchiveVersion MakeVersion(std::shared_ptr<ContentSource> content,
                           const std::string& bytes_for_tag,
                           std::chrono::system_clock::time_point made);

// An HTTP date ("Sun, 06 Nov 1994 08:49:37 GMT").
std::string HttpDate(std::chrono::system_clock::time_point t);

struct Service::Impl {
  explicit Impl(ServiceOptions o) : opt(std::move(o)) {}

  ServiceOptions opt;
  std::unique_ptr<Server> server;

  mutable std::mutex mu;
  std::map<std::string, std::shared_ptr<JobState>> jobs;  // guarded by mu
  std::vector<std::string> order;                         // guarded by mu
  int64_t next_seq = 1;                                   // guarded by mu
  std::optional<JobFaults> next_faults;                   // guarded by mu
  std::deque<ApiFault> api_faults;                        // guarded by mu
  std::deque<ApiRecord> api_log;                          // guarded by mu

  void Handle(const Request& req, Conn& c);
  void HandleApi(const Request& req, Conn& c);
  void HandleDownload(const Request& req, Conn& c);
  void HandlePreview(const Request& req, Conn& c);
  void HandleControl(const Request& req, Conn& c);

  // Jobs.
  std::string NewId();  // REQUIRES: mu held
  quarrix::Result<std::shared_ptr<JobState>> CreateJob(const ExportRequest& req);
  std::shared_ptr<JobState> Find(const std::string& id) const;
  std::string AddJob(std::shared_ptr<JobState> job);
  quarrix::Result<std::string> RegisterFile(const std::string& path,
                                            std::map<std::string, int64_t> content,
                                            int64_t price);
  quarrix::Status ApplyFaults(JobState& job, const JobFaults& faults);
  JobView View(const JobState& job, bool just_created) const;
  std::string StatusOf(const JobState& job) const;
};

// Whether the request carries "Authorization: Bearer <token>" ("Bearer" in
// any letter case). The API and the control routes both ask for it.
bool BearerMatches(const Request& req, const std::string& token);

}  // namespace sandbox

#endif  // QX_SANDBOX_SERVICE_IMPL_H_
