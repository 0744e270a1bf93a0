// qrx: the command-line program for the Quarrix service.
#include <iostream>
#include <string>
#include <vector>

#include "cli/run.h"
#include "qrx/app.h"
#include "quarrix/context.h"

int main(int argc, char** argv) {
  cli::Command app = qrx::NewCliApp();
  std::vector<std::string> args(argv, argv + argc);
  auto status = cli::Run(app, args, quarrix::Context::Background());
  if (!status) {
    // Errors handed back by the run go to standard output, after whatever
    // the layer has already said about them.
    std::cout << status.error().message() << "\n";
    return 1;
  }
  return *status;
}
