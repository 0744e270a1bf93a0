// What a before-hook or an action gives back: nothing, or a failure that
// either carries the process's exit status (the layer reports it and the
// run ends with that status) or is handed back to the caller of Run.
#ifndef QX_CLI_OUTCOME_H_
#define QX_CLI_OUTCOME_H_

#include <expected>
#include <optional>
#include <string>

#include "quarrix/error.h"

namespace cli {

struct Failure {
  quarrix::Error error;
  std::optional<int> exit_code;  // none: handed back to the entry point
};

using Outcome = std::expected<void, Failure>;

// A failure that the layer reports itself: its message (when not empty) and
// a line end on the error stream, then the run ends with `code`.
std::unexpected<Failure> Exit(std::string message, int code);
std::unexpected<Failure> Exit(quarrix::Error error, int code);

// A failure without exit status, handed back to the caller of Run.
std::unexpected<Failure> Fail(std::string message);
std::unexpected<Failure> Fail(quarrix::Error error);

}  // namespace cli

#endif  // QX_CLI_OUTCOME_H_
