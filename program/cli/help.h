// Help texts and the version line, laid out from a prepared command tree
// (see PrepareTree).
#ifndef QX_CLI_HELP_H_
#define QX_CLI_HELP_H_

#include <string>

#include "cli/command.h"

namespace cli {

// The one-line usage shown for a root that has none.
inline constexpr const char kDefaultRootUsage[] = "A new cli application";

enum class HelpForm {
  kMain,         // the root's help
  kFromCommand,  // asked for after the command's name: also shows how to
                 // reach its commands and which flags it inherits
  kFromRoot,     // asked for from above, or after a usage error
};

// REQUIRES: form is kMain exactly when cmd is the root.
std::string HelpText(const Command& cmd, HelpForm form);

// "<name> version <version>" and a line end.
std::string VersionLine(const Command& root);

}  // namespace cli

#endif  // QX_CLI_HELP_H_
