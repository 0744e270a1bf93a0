// qrx: the command-line program for the Quarrix service.
#include <sys/resource.h>

#include <cstdio>
#include <iostream>
#include <new>
#include <string>
#include <vector>

#include "cli/run.h"
#include "qrx/app.h"
#include "qrx/interrupt.h"
#include "qrx/settings.h"

int main(int argc, char** argv) try {
  qrx::PrepareInterrupts();
  // Files are flushed to disk in batches, each file of a batch holding a
  // descriptor until it is named: the more descriptors, the fewer flushes.
  if (rlimit files{}; getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
    files.rlim_cur = files.rlim_max;
    (void)setrlimit(RLIMIT_NOFILE, &files);
  }
  // The environment is read here, once; the run's client is built by the
  // root's before-hook into program.c and handed to the actions from there.
  qrx::Program program{.settings = qrx::ReadSettings(), .c = nullptr};
  cli::Command app = qrx::NewCliApp(program);
  std::vector<std::string> args(argv, argv + argc);
  // The context is cancelled only by an interrupt during an export.
  auto status = cli::Run(app, args, qrx::InterruptContext());
  if (!status) {
    // Errors handed back by the run go to standard output, after whatever
    // the layer has already said about them.
    std::cout << status.error().message() << "\n";
    return 1;
  }
  // An export that an interrupt reached has cleaned up (and said so, unless
  // it was done all the same); the process now ends by that signal, as its
  // parent expects of a process that the signal stopped.
  if (int sig = qrx::InterruptSignal(); sig != 0) qrx::EndBySignal(sig);
  return *status;
} catch (const std::bad_alloc&) {
  // Whatever asked for the memory has unwound, its temporary files gone
  // with it; what is left is to say so without asking for more.
  std::fputs("out of memory\n", stderr);
  return 1;
}
