// The misbehaviours that the sandbox service can be told to show, per job
// (its archive download) and for the API replies.
#ifndef QX_SANDBOX_FAULTS_H_
#define QX_SANDBOX_FAULTS_H_

#include <string>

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
  // Damage in the archive itself (generated jobs only).
  bool corrupt_crc = false;        // the main file's CRC-32 is wrong
  std::string hostile_entry;       // extra entry, listed too: "../x.stl", "/x.stl"
  // Requests for the archive on any other host name are redirected (302)
  // to this one, e.g. "localhost" when the API is reached on 127.0.0.1.
  std::string redirect_host;
  bool fail = false;               // the job ends "failed"
};

struct ApiFault {
  enum class Kind {
    kStatus,          // `status` with {"message": message} ({} when empty)
    kNotJson,         // `status` with an HTML body
    kBadDownloadUrl,  // the normal reply, its download_url set to `url`
  };
  Kind kind = Kind::kStatus;
  int status = 500;
  std::string message = "internal server error";
  std::string url = "http://exa mple.com/%zz";
};

}  // namespace sandbox

#endif  // QX_SANDBOX_FAULTS_H_
