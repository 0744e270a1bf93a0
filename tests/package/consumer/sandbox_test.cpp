// A test of one's own code against the packaged local service, written as a
// user of the library writes it with quarrix/testing.h: a Sandbox on a free
// port whose next job takes half a second and breaks its download once on
// the way; then the same code against canned replies.
//
//   sandbox_test QUARRIX_SANDBOX DIR
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>

#include <quarrix/client.h>
#include <quarrix/testing.h>
#include <quarrix/version.h>

namespace {

// The code under test: creates a job, waits for it, downloads its files.
quarrix::Result<quarrix::ExportJob> ExportInto(quarrix::Client& client, const char* dir) {
  auto ctx = quarrix::Context::WithTimeout(quarrix::Context::Background(), std::chrono::seconds(30));
  quarrix::ExportConfig config;
  config.Center = quarrix::Cord{{13.4, 52.52}};
  config.Size = {100, 100};
  QUARRIX_ASSIGN_OR_RETURN(auto job, client.SimpleExport->CreateExport(ctx, config));
  quarrix::WaitOptions wait;
  wait.first_interval = std::chrono::seconds(1);
  QUARRIX_ASSIGN_OR_RETURN(job, client.Export->WaitForExportJob(ctx, job, wait));
  quarrix::DownloadOptions opts;
  opts.ctx = ctx;
  opts.retry.first_pause = std::chrono::milliseconds(10);
  QUARRIX_RETURN_IF_ERROR(job.Download(dir, opts));
  return job;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return std::fprintf(stderr, "usage: sandbox_test QUARRIX_SANDBOX DIR\n"), 2;
  // The library loaded is the one the headers describe.
  std::string headers = std::to_string(QUARRIX_VERSION_MAJOR) + "." + std::to_string(QUARRIX_VERSION_MINOR) +
                        "." + std::to_string(QUARRIX_VERSION_PATCH);
  std::printf("version: %s\n", headers == quarrix::Version() ? "as the headers say" : quarrix::Version());

  quarrix::testing::SandboxOptions options;
  options.program = argv[1];
  options.done_after = std::chrono::milliseconds(500);
  auto sandbox = quarrix::testing::Sandbox::Start(options);  // stops when destroyed
  if (!sandbox) return std::printf("failed: %s\n", sandbox.error().message().c_str()), 1;
  std::printf("sandbox: %s\n", sandbox->base_url().host() == "127.0.0.1" ? "started" : "elsewhere");
  // The connection breaks once inside the archive; the download resumes there.
  auto faults = sandbox->SetNextJobFaults(R"({"drop_at":2000,"fault_times":1})");
  auto job = faults.and_then([&] { return ExportInto(*sandbox->NewClient(), argv[2]); });
  if (!job) return std::printf("failed: %s\n", job.error().message().c_str()), 1;
  std::printf("job: %s %s, %zu files\n", job->Id.c_str(), job->Status.c_str(), job->Download_content.size());
  std::printf("downloaded: %s\n", job->Id.c_str());
  auto refused = sandbox->AddApiFault(R"({"status":503})");
  std::printf("a fault without a kind: %s\n", refused ? "queued" : "refused");
  std::printf("sandbox: %s\n", sandbox->Stop() ? "stopped" : "did not stop");

  // No service at all: the client's requests meet canned replies.
  auto fake = std::make_shared<quarrix::testing::FakeTransport>();
  fake->AddReply(401, R"({"message":"invalid token"})");
  auto offline = quarrix::NewClient(std::make_shared<quarrix::http::Client>(fake), "test-token");
  offline->BaseUrl = *quarrix::Url::Parse("https://api.invalid/api/");
  auto denied = ExportInto(*offline, argv[2]);
  auto sent = fake->requests();
  std::printf("fake: %s after %s %s with %s\n",
              denied ? "done" : std::string(quarrix::ErrorCodeName(denied.error().code())).c_str(),
              sent.at(0).method.c_str(), sent.at(0).url.String().c_str(),
              sent.at(0).header.Get("Authorization").c_str());
  return 0;
}
