// Extracts entries of a finished job through the library, as `qrx export`
// does, and reports what it cost the process: wall time and peak memory.
//
//   extract BASE_URL TOKEN JOB_ID OUT_DIR [NAME...]
//
// Without names every listed file is extracted. QX_DOWNLOAD_VIA=SCHEME://HOST:PORT
// sends the archive's requests there instead (a link shaper in front of the
// service), with the same path. SSL_CERT_FILE names the authorities trusted
// for HTTPS; QX_RCVBUF sets the download's socket receive buffer.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "quarrix/client.h"

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr, "usage: extract BASE_URL TOKEN JOB_ID OUT_DIR [NAME...]\n");
    return 2;
  }
  quarrix::http::TransportOptions t;
  if (const char* ca = std::getenv("SSL_CERT_FILE")) t.ca_file = ca;
  auto client = quarrix::NewClient(std::make_shared<quarrix::http::Client>(quarrix::http::NewTransport(t)), argv[2]);
  client->BaseUrl = *quarrix::Url::Parse(argv[1]);
  auto got = client->Export->GetExportJob(quarrix::Context::Background(), argv[3]);
  if (!got) {
    std::fprintf(stderr, "%s\n", got.error().message().c_str());
    return 1;
  }
  quarrix::ExportJob job = *got;
  if (argc > 5) {
    job.Download_content.clear();
    for (int i = 5; i < argc; ++i) job.Download_content[argv[i]] = 0;
  }
  if (const char* via = std::getenv("QX_DOWNLOAD_VIA")) {
    std::string url = job.Download_url.String();
    size_t path = url.find('/', url.find("://") + 3);
    auto moved = quarrix::Url::Parse(std::string(via) + url.substr(path));
    if (!moved) {
      std::fprintf(stderr, "QX_DOWNLOAD_VIA: %s\n", moved.error().message().c_str());
      return 2;
    }
    job.Download_url = *moved;
  }
  quarrix::DownloadOptions opts;
  if (const char* rb = std::getenv("QX_RCVBUF")) t.receive_buffer = std::atoi(rb);
  t.spare_connection = true;  // as a download's own transport has
  t.http2 = true;
  opts.transport = quarrix::http::NewTransport(t);
  auto start = std::chrono::steady_clock::now();
  auto st = job.Download(argv[4], opts);
  double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (!st) {
    std::fprintf(stderr, "%s\n", st.error().message().c_str());
    return 1;
  }
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  std::printf("seconds=%.3f peak_rss_kb=%ld\n", secs, ru.ru_maxrss);
  return 0;
}
