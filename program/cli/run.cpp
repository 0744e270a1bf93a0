/*
 * Drives a command tree over one command line. PrepareTree gives each command a help switch and a
 * help subcommand, and a versioned root a version switch. Run then walks down level by level: it
 * parses flags, answers help and version, calls the before-hook and descends into the command that
 * the first positional argument names. The last level runs its action, or shows help when it has
 * none. Settle turns failures that carry an ExitStatus into a printed message and a status.
 */
#include "cli/run.h"

#include <ostream>

#include "cli/help.h"
#include "cli/parser.h"

namespace cli {
namespace {

bool HasFlag(const Command& cmd, std::string_view name) {
  for (const Flag& f : cmd.flags()) {
    if (f.name == name) return true;
  }
  return false;
}

// Marked local, with no shown default. PrepareTree adds one to each command, but the version
// switch goes on the root only, which is why the tests find `sub --version` undefined.
Flag LayerSwitch(std::string name, std::string alias, std::string usage) {
  Flag f = SwitchFlag(std::move(name), {std::move(alias)}, std::move(usage));
  f.local = true;
  f.show_default = false;
  return f;
}

bool IsRoot(const Command& cmd) { return cmd.parent() == nullptr; }

// The help display: with no topic the command's own help, with "--" as
// topic nothing, else the help of the command of that name below it.
quarrix::Status ShowHelp(const Command& cmd, std::span<const std::string> args) {
  if (args.empty()) {
    cmd.Out() << HelpText(cmd, IsRoot(cmd) ? HelpForm::kMain : HelpForm::kFromCommand);
    return quarrix::Ok();
  }
  if (args[0] == "--") return quarrix::Ok();
  const Command* topic = cmd.FindCommand(args[0]);
  // ExitError carries status 3, and Settle prints the message. FindCommand also matches aliases,
  // so `-h s` shows the help of sub.
  if (topic == nullptr) return quarrix::Fail(ExitError("No help topic for '" + args[0] + "'", 3));
  cmd.Out() << HelpText(*topic, HelpForm::kFromRoot);
  return quarrix::Ok();
}

// Failures with an exit status end here; the rest go back to the caller.
quarrix::Result<int> Settle(const Command& cmd, const quarrix::Status& outcome) {
  if (outcome) return 0;
  const quarrix::Error& err = outcome.error();
  const ExitStatus* status = err.As<ExitStatus>();
  if (status == nullptr) return quarrix::Fail(err);
  // An ExitError with an empty message ends with its status and writes nothing.
  if (!err.message().empty()) cmd.Err() << err.message() << "\n";
  return status->code;
}

// Announces the usage error `err`, with the help of `cmd` after it.
quarrix::Error UsageError(const Command& cmd, quarrix::Error err) {
  cmd.Err() << "Incorrect Usage: " << err.message() << "\n\n";
  // The help command has no help of its own worth repeating.
  if (!cmd.is_help_command()) {
    cmd.Out() << HelpText(cmd, IsRoot(cmd) ? HelpForm::kMain : HelpForm::kFromRoot);
  }
  return err;
}

quarrix::Status RunAction(const quarrix::Context& ctx, Command& cmd) {
  // The help command shows its parent's help for its own arguments, so `help sub` becomes
  // ShowHelp(root, {"sub"}).
  if (cmd.is_help_command()) return ShowHelp(*cmd.parent(), cmd.Args());
  // A command without an action treats its arguments as a help topic, so a bare `nope` at the root
  // fails with status 3.
  if (!cmd.action()) return ShowHelp(cmd, cmd.Args());
  return cmd.action()(ctx, cmd);
}

}  // namespace

void PrepareTree(Command& root) {
  if (root.defaults_added_ || root.is_help_command_) return;
  root.defaults_added_ = true;
  // Children are prepared before this level adds its help command, which would be skipped anyway
  // as a help command.
  for (const auto& c : root.commands_) PrepareTree(*c);
  if (!HasFlag(root, "help")) root.AddFlag(LayerSwitch("help", "h", "show help"));
  if (IsRoot(root) && !root.version_.empty() && !HasFlag(root, "version")) {
    root.AddFlag(LayerSwitch("version", "v", "print the version"));
  }
  if (root.FindCommand("help") == nullptr) {
    Command help("help");
    help.SetAliases({"h"})
        .SetUsage("Shows a list of commands or help for one command")
        .SetArgsUsage("[command]");
    help.is_help_command_ = true;
    root.AddCommand(std::move(help));
  }
}

quarrix::Result<int> Run(Command& root, std::span<const std::string> argv,
                         const quarrix::Context& ctx, Streams streams) {
  PrepareTree(root);
  root.streams_ = streams;
  Command* cmd = &root;
  std::span<const std::string> args = argv.empty() ? argv : argv.subspan(1);
  for (;;) {
    if (auto parsed = ParseCommandLine(*cmd, args); !parsed) {
      return quarrix::Fail(UsageError(*cmd, parsed.error()));
    }
    // Help is answered before this level's hook, so a failing root hook cannot stop `--help`,
    // while `sub -h` is reached only after the root's hook.
    if (!cmd->is_help_command() && cmd->Bool("help") && HasFlag(*cmd, "help")) {
      return Settle(*cmd, ShowHelp(*cmd, cmd->Args()));
    }
    if (IsRoot(*cmd) && HasFlag(*cmd, "version") && cmd->Bool("version")) {
      cmd->Out() << VersionLine(*cmd);
      return 0;
    }
    if (cmd->before()) {
      if (quarrix::Status o = cmd->before()(ctx, *cmd); !o) return Settle(*cmd, o);
    }
    const std::vector<std::string>& positional = cmd->Args();
    Command* next = positional.empty() ? nullptr : cmd->FindCommand(positional[0]);
    if (next == nullptr) return Settle(*cmd, RunAction(ctx, *cmd));
    // The span points into this command's argument list, which the next level's parse reads as its
    // input.
    args = std::span<const std::string>(positional).subspan(1);
    cmd = next;
  }
}

}  // namespace cli
