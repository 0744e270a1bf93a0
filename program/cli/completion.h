// Shell completion scripts for a command tree: the commands and their
// aliases, every flag a command accepts, and for a flag's value what its
// ValueCompletion says. The scripts read the command line as the parser
// does: flags before a command belong to the command above it, a value flag
// takes the next word unless written as name=value, "-" and "--" end the
// flags, and a word that names no command is an argument.
#ifndef QX_CLI_COMPLETION_H_
#define QX_CLI_COMPLETION_H_

#include <string>
#include <string_view>

#include "cli/command.h"
#include "quarrix/error.h"

namespace cli {

enum class Shell { kBash, kZsh, kFish };

// The completion script of `shell` for the program `program` whose command
// line `root` parses. Prepares the tree (see PrepareTree) first. At the
// argument position of a command that takes arguments (one with an args
// usage) nothing is offered but the commands below it other than help.
// Fails when the program's name, a command's name or alias or a flag's name
// is not a plain word (letters, digits, '.', '_', '-', not starting with '-').
quarrix::Result<std::string> CompletionScript(Command& root, std::string_view program,
                                              Shell shell);

}  // namespace cli

#endif  // QX_CLI_COMPLETION_H_
