#include "quarrix/archive_source.h"

#include <new>

#include "base/strings.h"
#include "quarrix/http.h"
#include "rangehttp/sibling.h"
#include "retry/resuming_reader.h"

namespace quarrix {
namespace {

// The transport of one download. One of its own abandons the first reply
// once the archive's end has been found, so over HTTP/1.1 the range
// requests need a connection of their own: its handshake runs while the
// first reply is on its way. A host that speaks HTTP/2 serves them all on
// the first connection instead.
std::shared_ptr<http::RoundTripper> ArchiveTransport(const Env& env) {
  http::TransportOptions t;
  t.spare_connection = true;
  t.http2 = true;
  return env.new_transport(t);
}

// The resuming reader in front of `reader`, pausing on `env`'s clock.
ArchiveStream Resuming(std::shared_ptr<rangehttp::HttpReadSeeker> reader, const DownloadOptions& opts,
                       const Env& env) {
  auto source = std::make_shared<retry::ResumingReader>(
      reader, retry::Options{opts.retry, opts.ctx, env.clock, opts.retrying, env.wall_clock});
  return {std::move(reader), std::move(source)};
}

// A range reader over `first` (the reply to the archive's plain GET), whose
// range requests go out through `client`, and the resuming reader in front
// of it.
ArchiveStream NewArchiveSource(std::unique_ptr<http::Response> first, std::shared_ptr<http::Client> client,
                               const DownloadOptions& opts, const Env& env) {
  return Resuming(rangehttp::NewHttpReadSeeker(std::move(first), std::move(client)), opts, env);
}

}  // namespace

// The range requests are copies of the first request, without credentials
// as it is.
Result<OpenZip> openZipSeek(const ExportJob& job, const DownloadOptions& opts, const Env& env) try {
  QUARRIX_ASSIGN_OR_RETURN(auto req, http::NewRequest("GET", job.Download_url.String()));
  req.ctx = opts.ctx;
  req.credentials = false;
  auto client = std::make_shared<http::Client>(ArchiveTransport(env));
  QUARRIX_ASSIGN_OR_RETURN(std::unique_ptr<http::Response> res, client->Do(req));
  if (res->status_code != 200) {
    int code = res->status_code;
    (void)res->body->Close();
    return Fail(http::CodeOfStatus(code), "unexpected status code: " + std::to_string(code));
  }
  int64_t size = res->content_length;
  auto src = NewArchiveSource(std::move(res), client, opts, env);
  auto archive = zip::Archive::Open(src.source, size);
  // The first body has served its purpose; entries are read from new
  // streams, the first of which is a backward move in any case.
  (void)src.reader->Close();
  QUARRIX_RETURN_IF_ERROR(archive);
  auto another = [first = src.reader, client, opts, env](const Context& ctx) {
    DownloadOptions own = opts;
    own.ctx = ctx;
    return Resuming(rangehttp::NewSiblingReader(*first, client, ctx), own, env);
  };
  return OpenZip{std::move(*archive), std::move(src.reader), std::move(another)};
} catch (const std::bad_alloc&) {
  // The directory is bounded, but the bound may still be more than the
  // machine has to give.
  return Fail(ErrorCode::kResourceExhausted, "out of memory while opening the archive of export job " + base::Quote(job.Id));
}

}  // namespace quarrix
