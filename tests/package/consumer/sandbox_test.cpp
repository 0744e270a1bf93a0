// A test of one's own code against the packaged local service, written as a
// user of the library writes it: start quarrix-sandbox on a port the system
// chooses, read the base URL from its first line, make a job that takes
// half a second, wait for it, download its files, stop the service.
//
//   sandbox_test QUARRIX_SANDBOX DIR
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>

#include <quarrix/client.h>
#include <quarrix/version.h>

namespace {

struct Sandbox {
  pid_t pid = -1;
  std::string url;  // the API base URL it printed
};

// Starts the service; its first line on standard output is its URL.
bool Start(const char* program, Sandbox& sandbox) {
  int out[2];
  if (pipe(out) != 0) return false;
  sandbox.pid = fork();
  if (sandbox.pid == 0) {
    dup2(out[1], STDOUT_FILENO);
    close(out[0]);
    close(out[1]);
    execl(program, program, "--token", "test-token", "--port", "0", "--done-after", "0.5",
          static_cast<char*>(nullptr));
    _exit(127);
  }
  close(out[1]);
  FILE* lines = fdopen(out[0], "r");
  char line[256];
  bool read = lines && std::fgets(line, sizeof line, lines);
  if (lines) std::fclose(lines);
  if (!read) return false;
  sandbox.url = line;
  if (!sandbox.url.empty() && sandbox.url.back() == '\n') sandbox.url.pop_back();
  return sandbox.pid > 0;
}

// SIGTERM ends it with status 0.
bool Stop(const Sandbox& sandbox) {
  int status = 0;
  return kill(sandbox.pid, SIGTERM) == 0 && waitpid(sandbox.pid, &status, 0) == sandbox.pid &&
         WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

int Fail(const Sandbox& sandbox, const quarrix::Error& err) {
  std::printf("failed: %s\n", err.message().c_str());
  Stop(sandbox);
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return std::fprintf(stderr, "usage: sandbox_test QUARRIX_SANDBOX DIR\n"), 2;
  // The library loaded is the one the headers describe.
  std::string headers = std::to_string(QUARRIX_VERSION_MAJOR) + "." + std::to_string(QUARRIX_VERSION_MINOR) +
                        "." + std::to_string(QUARRIX_VERSION_PATCH);
  std::printf("version: %s\n", headers == quarrix::Version() ? "as the headers say" : quarrix::Version());
  Sandbox sandbox;
  if (!Start(argv[1], sandbox)) return std::printf("the sandbox did not start\n"), 1;
  std::printf("sandbox: %s\n", sandbox.url.rfind("http://127.0.0.1:", 0) == 0 ? "started" : sandbox.url.c_str());

  auto client = quarrix::NewClient(nullptr, "test-token");
  auto base = quarrix::Url::Parse(sandbox.url);
  if (!base) return Fail(sandbox, base.error());
  client->BaseUrl = *base;
  auto ctx = quarrix::Context::WithTimeout(quarrix::Context::Background(), std::chrono::seconds(30));
  quarrix::ExportConfig config;
  config.Center = quarrix::Cord{{13.4, 52.52}};
  config.Size = {100, 100};
  auto job = client->SimpleExport->CreateExport(ctx, config);
  if (!job) return Fail(sandbox, job.error());
  quarrix::WaitOptions wait;
  wait.first_interval = std::chrono::seconds(1);
  job = client->Export->WaitForExportJob(ctx, *job, wait);
  if (!job) return Fail(sandbox, job.error());
  std::printf("job: %s %s, %zu files\n", job->Id.c_str(), job->Status.c_str(), job->Download_content.size());
  quarrix::DownloadOptions opts;
  opts.ctx = ctx;
  if (auto done = job->Download(argv[2], opts); !done) return Fail(sandbox, done.error());
  std::printf("downloaded: %s\n", job->Id.c_str());
  std::printf("sandbox: %s\n", Stop(sandbox) ? "stopped" : "did not stop");
  return 0;
}
