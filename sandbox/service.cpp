/*
 * Runs the sandbox service behind a Service facade whose Impl holds the options, the server, the
 * jobs, the API log and the fault queues, all guarded by Impl::mu. Start builds a Server whose
 * callback passes every request to Impl::Handle. Handle routes it by path prefix to the API,
 * download, preview and control handlers. Start must succeed before port() and url() return real
 * values, and the destructor calls Stop.
 */
#include "sandbox/service.h"

#include "sandbox/service_impl.h"

namespace sandbox {

Service::Service(ServiceOptions opt) : impl_(std::make_unique<Impl>(std::move(opt))) {}

Service::~Service() { Stop(); }

quarrix::Status Service::Start() {
  // An empty token is refused before any server is built, so port() and url() keep returning 0 and
  // "".
  if (impl_->opt.token.empty()) return quarrix::Fail("the service needs an API token");
  // The callback holds a raw Impl pointer. That is sound because the server lives inside that same
  // Impl and ~Service stops it before impl_ is destroyed.
  impl_->server = std::make_unique<Server>(
      [impl = impl_.get()](const Request& req, Conn& c) { impl->Handle(req, c); });
  if (!impl_->opt.tls_cert.empty()) {
    // TLS has to be configured before the server starts listening, and a certificate error ends
    // Start before anything listens.
    QUARRIX_RETURN_IF_ERROR(impl_->server->UseTls(impl_->opt.tls_cert, impl_->opt.tls_key));
  }
  return impl_->server->Start(impl_->opt.host, impl_->opt.port);
}

void Service::Stop() {
  if (impl_->server) impl_->server->Stop();
}

// Before a successful Start these return 0 and "", so api_url() is then just "/api/".
int Service::port() const { return impl_->server ? impl_->server->port() : 0; }

std::string Service::url() const { return impl_->server ? impl_->server->url() : ""; }

std::string Service::api_url() const { return url() + "/api/"; }

void Service::Impl::Handle(const Request& req, Conn& c) {
  // The first matching prefix wins, and any other path gets a plain-text 404.
  if (req.path.starts_with("/api/")) return HandleApi(req, c);
  if (req.path.starts_with("/download/")) return HandleDownload(req, c);
  if (req.path.starts_with("/preview/")) return HandlePreview(req, c);
  if (req.path.starts_with("/_sandbox/")) return HandleControl(req, c);
  Reply(c, 404, "text/plain", "not found\n");
}

std::vector<ApiRecord> Service::ApiLog() const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  return {impl_->api_log.begin(), impl_->api_log.end()};
}

// The job pointers are copied under mu, and their counters are reset after unlocking, so mu is not
// held while each job's counters are reset.
void Service::ResetStats() {
  std::vector<std::shared_ptr<JobState>> jobs;
  {
    std::lock_guard<std::mutex> lock(impl_->mu);
    impl_->api_log.clear();
    for (const auto& [id, job] : impl_->jobs) jobs.push_back(job);
  }
  for (const auto& job : jobs) job->counters.Reset();
}

std::map<std::string, HostTally> TallyByHost(const ServeStats& stats) {
  std::map<std::string, HostTally> out;
  for (const RequestRecord& r : stats.log) {
    std::string host = r.host;
    // "[::1]:80" keeps its brackets; "name:80" loses its port.
    size_t colon = host.rfind(':');
    // A ']' after the last colon means that colon is inside an IPv6 literal with no port, so
    // "[::1]" stays whole while "[::1]:80" becomes "[::1]".
    if (colon != std::string::npos && host.find(']', colon) == std::string::npos) {
      host.resize(colon);
    }
    HostTally& t = out[host];
    t.requests++;
    // The bool adds 0 or 1.
    t.authorized += r.authorization;
  }
  return out;
}

}  // namespace sandbox
