// How a before-hook or an action fails: with a quarrix::Status. A failure
// that carries an ExitStatus is reported by the layer itself (its message,
// when not empty, and a line end on the error stream) and ends the run with
// that status; any other failure is handed back to the caller of Run.
#ifndef QX_CLI_EXIT_STATUS_H_
#define QX_CLI_EXIT_STATUS_H_

#include <string>

#include "quarrix/error.h"

namespace cli {

// The exit status that a failure ends the run with (err.As<ExitStatus>()).
struct ExitStatus final : quarrix::ErrorDetail {
  explicit ExitStatus(int c) : code(c) {}
  int code;
};

// A failure that the layer reports itself: `message`, then the run ends with
// `code`.
quarrix::Error ExitError(std::string message, int code);

}  // namespace cli

#endif  // QX_CLI_EXIT_STATUS_H_
