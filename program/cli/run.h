// Runs a command tree over a command line: flags, help, version, the
// before-hooks, the commands below and the action, in that order.
#ifndef QX_CLI_RUN_H_
#define QX_CLI_RUN_H_

#include <span>
#include <string>

#include "cli/command.h"
#include "quarrix/context.h"
#include "quarrix/error.h"

namespace cli {

// Adds what the layer gives every tree: a help flag and a help command on
// each command (other than the help commands), and a version flag on a root
// that has a version. Idempotent; Run calls it, and so may whoever wants
// help texts of a tree that has not run.
void PrepareTree(Command& root);

// Runs `root` over `argv` (the program path first) with `ctx`.
//
// Gives the exit status the run ends with: 0, or the status of a failure
// that carried one, whose message the layer has already written to
// streams.err. Gives an error for what the caller must report itself: a
// usage error (already announced on streams.err, with help on streams.out)
// and a before-hook or action failure without exit status.
quarrix::Result<int> Run(Command& root, std::span<const std::string> argv,
                         const quarrix::Context& ctx, Streams streams = StandardStreams());

}  // namespace cli

#endif  // QX_CLI_RUN_H_
