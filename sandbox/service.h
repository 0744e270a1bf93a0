// The sandbox Quarrix service: the export API, the archive downloads and
// the preview pages of the real service, run locally for the demo, the
// end-to-end tests and the benchmarks, with switches for the faults that
// the client must survive.
//
// Routes (all below url()):
//   POST /api/export/simple       create a job (bearer token, JSON body)
//   GET  /api/export/<id>         read a job (bearer token)
//   GET  /download/<id>.zip       the job's archive: ranges, If-Range, HEAD
//   GET  /preview/<id>            a small HTML page
//   /_sandbox/...                 control and statistics, see service_control.cpp
//
// Jobs live in memory. A job is "pending" in the reply that creates it,
// "running" until done_after has passed since its creation, then "done"
// (or "failed" when asked for: the address "fail", or JobFaults::fail).
#ifndef QX_SANDBOX_SERVICE_H_
#define QX_SANDBOX_SERVICE_H_

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "quarrix/error.h"
#include "sandbox/faults.h"
#include "sandbox/http_server.h"
#include "sandbox/serve_content.h"
#include "zip/writer.h"

namespace sandbox {

struct ServiceOptions {
  std::string token;  // the one API token accepted; REQUIRES: not empty
  std::chrono::milliseconds done_after{0};
  std::string host = "127.0.0.1";
  int port = 0;
  // HTTPS with this certificate chain and key (PEM files) when not empty.
  std::string tls_cert, tls_key;
};

// A job as the API shows it.
struct JobView {
  std::string id;
  std::string status;
  std::string download_url;  // "" until done
  std::string preview_url;
  std::map<std::string, int64_t> content;  // empty until done
  int64_t price = 0;                       // euro cents
};

// One API request as it arrived, with the status it was answered with.
struct ApiRecord {
  Request request;
  int status = 0;
};

// Requests for one archive on one host name (the Host header without port).
struct HostTally {
  int64_t requests = 0;
  int64_t authorized = 0;  // carrying an Authorization header
};
std::map<std::string, HostTally> TallyByHost(const ServeStats& stats);

class Service {
 public:
  explicit Service(ServiceOptions opt);
  ~Service();  // Stop()s
  Service(const Service&) = delete;
  Service& operator=(const Service&) = delete;

  // Listens and serves on background threads.
  quarrix::Status Start();
  void Stop();

  int port() const;
  std::string url() const;      // "http://127.0.0.1:PORT"
  std::string api_url() const;  // url() + "/api/", the client's base URL

  // Registers `archive` as a finished job listing `content` (names with
  // sizes; nothing is checked against the archive). Returns the job's id.
  std::string AddArchiveJob(std::string archive,
                            std::map<std::string, int64_t> content,
                            int64_t price = 0);
  // The same for an archive on disk, read piecewise as it is served.
  quarrix::Result<std::string> AddArchiveFileJob(
      const std::string& path, std::map<std::string, int64_t> content,
      int64_t price = 0);

  // Faults of one job from now on. Archive damage (corrupt_crc,
  // hostile_entry) is possible only for jobs the API created.
  quarrix::Status SetJobFaults(const std::string& id, const JobFaults& faults);
  // Faults for the next job that the API creates (scripts cannot know its
  // id in advance).
  void SetNextJobFaults(const JobFaults& faults);
  // The next `count` API replies show `fault`, queued after earlier ones.
  void AddApiFaults(const ApiFault& fault, int count = 1);

  std::optional<JobView> Job(const std::string& id) const;
  std::vector<std::string> JobIds() const;  // in creation order
  // The files in a created job's archive, as written (before any damage).
  quarrix::Result<std::vector<quarrix::zip::FileSpec>> JobFiles(
      const std::string& id) const;
  // Requests for the job's archive (redirects included).
  quarrix::Result<ServeStats> DownloadStats(const std::string& id) const;
  std::vector<ApiRecord> ApiLog() const;  // the last 1000 API requests
  void ResetStats();

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace sandbox

#endif  // QX_SANDBOX_SERVICE_H_
