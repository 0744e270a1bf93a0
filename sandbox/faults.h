// The misbehaviours that the sandbox service can be told to show, per job
// (its archive download) and for the API replies.
#ifndef QX_SANDBOX_FAULTS_H_
#define QX_SANDBOX_FAULTS_H_

#include <cstdint>
#include <string>
#include <vector>

#include "sandbox/serve_content.h"

namespace sandbox {

struct JobFaults {
  // How the archive is served; its etag and last_modified are ignored (the
  // job's own validators are used, see below).
  ServeOptions serve;
  bool weak_etag = false;          // W/"..." instead of a strong tag
  bool no_etag = false;
  bool no_last_modified = false;
  // After the first request for the archive, later requests see a rebuilt
  // archive (one entry changed) with new validators.
  bool change_after_first = false;
  // Once serve.fault_times is used up, later requests see the rebuilt
  // archive: the resource changes while a client waits to try again.
  bool change_when_spent = false;
  // The rebuilt archive keeps the first one's Last-Modified, as on a host
  // whose dates move by the second: only its ETag tells the change.
  bool keep_last_modified = false;
  // Damage in the archive itself (generated jobs only).
  bool corrupt_crc = false;        // the main file's CRC-32 is wrong
  std::string hostile_entry;       // extra entry, listed too: "../x.stl", "/x.stl"
  // Requests for the archive on any other host name are redirected (302)
  // to this one, e.g. "localhost" when the API is reached on 127.0.0.1.
  std::string redirect_host;
  bool fail = false;               // the job ends "failed"
  // When above 0 (at most 0xFFFFFFFE), the archive is replaced by one whose
  // end record claims a central directory of this many bytes, made of
  // headers with 64 KB names that repeat to its end.
  int64_t claimed_directory = 0;
};

struct ApiFault {
  enum class Kind {
    kStatus,          // `status` with {"message": message} ({} when empty)
    kNotJson,         // `status` with an HTML body
    kBadDownloadUrl,  // the normal reply, its download_url set to `url`
    kPatch,           // the normal reply with the members of `patch` set
                      // and those named in `drop` removed
    kBody,            // `status` with `body`, exactly
    kLarge,           // 200 with a JSON text of `size` bytes, or without end
                      // (and without Content-Length) when `size` < 0
  };
  Kind kind = Kind::kStatus;
  int status = 500;
  std::string message = "internal server error";
  std::string url = "http://exa mple.com/%zz";
  std::string patch = "{}";        // a JSON object
  std::vector<std::string> drop;
  std::string body;
  int64_t size = -1;
};

}  // namespace sandbox

#endif  // QX_SANDBOX_FAULTS_H_
