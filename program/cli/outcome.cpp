/*
 * Builds the unexpected Failure values that hooks and actions return: Exit sets an exit code, Fail
 * leaves it empty, and string overloads wrap the message in quarrix::Error.
 */
#include "cli/outcome.h"

#include <utility>

namespace cli {

std::unexpected<Failure> Exit(std::string message, int code) {
  return Exit(quarrix::Error(std::move(message)), code);
}

std::unexpected<Failure> Exit(quarrix::Error error, int code) {
  return std::unexpected(Failure{std::move(error), code});
}

std::unexpected<Failure> Fail(std::string message) {
  return cli::Fail(quarrix::Error(std::move(message)));
}

std::unexpected<Failure> Fail(quarrix::Error error) {
  return std::unexpected(Failure{std::move(error), std::nullopt});
}

}  // namespace cli
