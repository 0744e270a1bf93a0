// The download host's side: job archives, redirects to another host name,
// and the preview pages.
#include "sandbox/service_impl.h"

namespace sandbox {
namespace {

// "/download/<id>.zip" → "<id>", or "" for any other path.
std::string ArchiveId(std::string_view path) {
  // Handle only passes paths starting with "/download/". "/download/ab.zip" gives "ab", while
  // "/download/.zip" or a path without ".zip" gives "", which Find does not match.
  path.remove_prefix(std::string_view("/download/").size());
  if (!path.ends_with(".zip") || path.size() <= 4) return "";
  return std::string(path.substr(0, path.size() - 4));
}

// The same rule as in TallyByHost: "localhost:8080" gives "localhost", and "[::1]" is returned
// whole.
std::string HostName(const std::string& host_header) {
  size_t colon = host_header.rfind(':');
  if (colon == std::string::npos || host_header.find(']', colon) != std::string::npos) {
    return host_header;
  }
  return host_header.substr(0, colon);
}

// Only these four characters become entities, and every other character is copied as is.
std::string HtmlEscape(std::string_view s) {
  std::string out;
  for (char ch : s) {
    switch (ch) {
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '&': out += "&amp;"; break;
      case '"': out += "&quot;"; break;
      default: out += ch;
    }
  }
  return out;
}

}  // namespace

void Service::Impl::HandleDownload(const Request& req, Conn& c) {
  std::shared_ptr<JobState> job = Find(ArchiveId(req.path));
  // Archives exist only for done jobs, so pending, running and failed jobs get 404 like unknown
  // ids.
  if (!job || StatusOf(*job) != "done") return Reply(c, 404, "text/plain", "no such archive\n");
  JobFaults faults;
  {
    std::lock_guard<std::mutex> lock(mu);
    // A copy is taken under the lock, so a fault change made while this body is streaming does not
    // affect it.
    faults = job->faults;
  }
  if (!faults.redirect_host.empty() && HostName(req.Header("Host")) != faults.redirect_host) {
    // This 302 is recorded here because ServeContent, which records the other requests, is not
    // reached.
    job->counters.Record({req.method, req.Header("Range"), req.Header("If-Range"),
                          req.Header("Host"), req.HasHeader("Authorization"), 302,
                          req.connection, req.tls_resumed});
    std::string scheme = server->url().substr(0, server->url().find(':'));
    std::string to = scheme + "://" + faults.redirect_host + ":" + std::to_string(server->port()) +
                     req.target;
    return Reply(c, 302, "text/plain", "moved\n", {{"Location", to}});
  }
  ArchiveVersion version;
  {
    std::lock_guard<std::mutex> lock(mu);
    // A change after the first request happens as that request arrives,
    // not when it ends: a client opens its range requests while the first
    // body still flows.
    bool changed = faults.change_when_spent ? FaultsSpent(faults.serve) : job->served_once;
    // Without change_when_spent, every request after the first gets the rerun archive if one
    // exists. With it, the switch waits until the serve faults are spent.
    version = changed && job->rerun ? *job->rerun : job->archive;
    if (faults.keep_last_modified) version.last_modified = job->archive.last_modified;
    job->served_once = true;
  }
  ServeOptions opt = faults.serve;
  opt.content_type = "application/zip";
  // no_etag wins over weak_etag, and a weak tag is the version's tag with "W/" in front.
  opt.etag = faults.no_etag ? "" : faults.weak_etag ? "W/" + version.etag : version.etag;
  opt.last_modified = faults.no_last_modified ? "" : version.last_modified;
  ServeContent(req, c, *version.content, opt, &job->counters);
}

void Service::Impl::HandlePreview(const Request& req, Conn& c) {
  // Handle only routes "/preview/" paths here, so the rest of the path is the id, slashes
  // included.
  std::string id = req.path.substr(std::string_view("/preview/").size());
  std::shared_ptr<JobState> job = Find(id);
  if (!job) return Reply(c, 404, "text/plain", "no such job\n");
  std::string status = StatusOf(*job);
  // The id comes from the request path and is escaped. The status comes from StatusOf and is
  // inserted as is.
  std::string page = "<!doctype html>\n<html><head><title>Preview of " + HtmlEscape(id) +
                     "</title></head>\n<body><h1>Export " + HtmlEscape(id) + "</h1><p>Status: " +
                     status + "</p></body></html>\n";
  Reply(c, 200, "text/html; charset=utf-8", page);
}

}  // namespace sandbox
