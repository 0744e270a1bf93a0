// quarrix-sandbox: runs the sandbox service until SIGINT or SIGTERM. Prints
// exactly one line, the API base URL, so that scripts can read it.
#include <signal.h>

#include <cstdio>
#include <string>
#include <vector>

#include "sandbox/flags.h"
#include "sandbox/service.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  auto flags = sandbox::ParseFlags(args);
  if (!flags) {
    std::fprintf(stderr, "quarrix-sandbox: %s\n%s", flags.error().message().c_str(),
                 sandbox::kUsage);
    return 2;
  }
  if (flags->help) {
    std::fputs(sandbox::kUsage, stdout);
    return 0;
  }
  // Blocked before any thread starts, so that every thread inherits the
  // mask and the signals reach only the sigwait below.
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);
  signal(SIGPIPE, SIG_IGN);

  sandbox::Service service(flags->service);
  if (auto st = service.Start(); !st) {
    std::fprintf(stderr, "quarrix-sandbox: %s\n", st.error().message().c_str());
    return 1;
  }
  std::printf("%s\n", service.api_url().c_str());
  std::fflush(stdout);
  int sig = 0;
  sigwait(&stop, &sig);
  service.Stop();
  return 0;
}
