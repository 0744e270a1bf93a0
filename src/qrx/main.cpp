// qrx: the command-line program for the Quarrix service.
#include <iostream>
#include <string>
#include <vector>

#include "cli/run.h"
#include "qrx/app.h"
#include "qrx/interrupt.h"

int main(int argc, char** argv) {
  qrx::InstallInterruptHandlers();
  cli::Command app = qrx::NewCliApp();
  std::vector<std::string> args(argv, argv + argc);
  // The context is cancelled only by an interrupt during an export.
  auto status = cli::Run(app, args, qrx::InterruptContext());
  if (!status) {
    // Errors handed back by the run go to standard output, after whatever
    // the layer has already said about them.
    std::cout << status.error().message() << "\n";
    return 1;
  }
  return *status;
}
