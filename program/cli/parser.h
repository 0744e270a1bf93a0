// Reads one command's part of the command line into its flag state and its
// positional arguments.
#ifndef QX_CLI_PARSER_H_
#define QX_CLI_PARSER_H_

#include <span>
#include <string>

#include "cli/command.h"
#include "quarrix/error.h"

namespace cli {

// Parses `args` (what follows the command's name, or the program path for
// the root) for `cmd`, which accepts the flags of cmd.AcceptedFlags().
// Positional arguments may stand between flags. A positional argument that
// names one of cmd's commands ends parsing: it and all that follows become
// positional, for the runner to hand on. "--", "-" and a blank argument end
// parsing the same way. Forgets what an earlier parse left.
// The error, if any, is a usage error whose message the user sees.
quarrix::Status ParseCommandLine(Command& cmd, std::span<const std::string> args);

}  // namespace cli

#endif  // QX_CLI_PARSER_H_
