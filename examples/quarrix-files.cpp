// quarrix-files: the files of a finished export job, or one of them.
//
//   quarrix-files <job-id>          lists the job's files, one per line
//   quarrix-files <job-id> <name>   writes that file to standard output
//
// The token comes from QUARRIX_API_TOKEN, another API base URL from
// QUARRIX_BASE_URL. Only the entry asked for travels, not the archive.
//
// It uses nothing but the library's public headers, as any other program
// would.
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <span>
#include <string>

#include <quarrix/client.h>
#include <quarrix/context.h>
#include <quarrix/error.h>
#include <quarrix/export_job.h>
#include <quarrix/url.h>

namespace {

int Fail(const std::string& message) {
  std::fprintf(stderr, "quarrix-files: %s\n", message.c_str());
  return 1;
}

std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

quarrix::Result<std::unique_ptr<quarrix::Client>> MakeClient() {
  std::string token = Env("QUARRIX_API_TOKEN");
  if (token.empty()) return quarrix::Fail("QUARRIX_API_TOKEN is not set");
  auto client = quarrix::NewClient(nullptr, token);
  if (std::string base = Env("QUARRIX_BASE_URL"); !base.empty()) {
    auto url = quarrix::Url::Parse(base);
    if (!url) return quarrix::Fail("invalid QUARRIX_BASE_URL: " + url.error().message());
    client->BaseUrl = *url;
  }
  return client;
}

quarrix::Result<quarrix::ExportJob> FinishedJob(quarrix::Client& client, const std::string& id) {
  QUARRIX_ASSIGN_OR_RETURN(auto got, client.Export->GetExportJob(quarrix::Context::Background(), id));
  if (!got.IsDone()) return quarrix::Fail("export job " + id + " is " + got.Status + ", not done");
  return got;
}

// Reading the stream to its end is what checks the entry's CRC-32, so a
// damaged file ends in an error after its bytes have gone out.
quarrix::Status Stream(quarrix::ReadCloser& in, std::FILE* out) {
  char buf[64 * 1024];
  for (;;) {
    QUARRIX_ASSIGN_OR_RETURN(size_t n, in.Read(std::span<char>(buf, sizeof buf)));
    if (n == 0) break;
    if (std::fwrite(buf, 1, n, out) != n) return quarrix::Fail("cannot write standard output");
  }
  if (std::fflush(out) != 0) return quarrix::Fail("cannot write standard output");
  return in.Close();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: quarrix-files <job-id> [<name>]\n");
    return 1;
  }
  auto client = MakeClient();
  if (!client) return Fail(client.error().message());
  auto job = FinishedJob(**client, argv[1]);
  if (!job) return Fail(job.error().message());

  if (argc == 2) {
    for (const auto& [name, size] : job->Download_content) std::printf("%s\n", name.c_str());
    return std::fflush(stdout) == 0 ? 0 : Fail("cannot write standard output");
  }
  auto file = job->ReadFile(argv[2]);
  if (!file) return Fail(file.error().message());
  auto streamed = Stream(**file, stdout);
  if (!streamed) return Fail(streamed.error().message());
  return 0;
}
