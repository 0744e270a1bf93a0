/*
 * Wraps a message and exit code in an error carrying ExitStatus.
 */
#include "cli/exit_status.h"

#include <memory>
#include <utility>

namespace cli {

quarrix::Error ExitError(std::string message, int code) {
  return quarrix::Error(std::move(message), std::make_shared<ExitStatus>(code));
}

}  // namespace cli
