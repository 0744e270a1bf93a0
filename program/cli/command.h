// A command of a command tree. It is defined once (name, texts, flags,
// commands below it, before-hook, action) and, during a run, also holds what
// was parsed from its part of the command line, which the hooks and actions
// read through it.
#ifndef QX_CLI_COMMAND_H_
#define QX_CLI_COMMAND_H_

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cli/flag.h"
#include "cli/exit_status.h"
#include "quarrix/context.h"
#include "quarrix/error.h"

namespace cli {

class Command;

// Where a run writes: help, version and the program's results to `out`,
// usage errors and the messages of failed commands to `err`.
struct Streams {
  std::ostream* out;
  std::ostream* err;
};
Streams StandardStreams();

// The parts of the layer that fill in a tree and its parsed state.
quarrix::Status ParseCommandLine(Command& cmd, std::span<const std::string> args);
void PrepareTree(Command& root);
quarrix::Result<int> Run(Command& root, std::span<const std::string> argv,
                         const quarrix::Context& ctx, Streams streams);

// A before-hook or an action. It gets the run's context and the command
// whose part of the command line has been parsed; how it fails is said in
// cli/exit_status.h.
using Action = std::function<quarrix::Status(const quarrix::Context&, Command&)>;

class Command {
 public:
  explicit Command(std::string name);
  Command(Command&& other) noexcept;
  Command& operator=(Command&& other) noexcept;
  Command(const Command&) = delete;
  Command& operator=(const Command&) = delete;
  ~Command();

  // Definition. Each returns *this so that a tree reads as one expression.
  Command& SetAliases(std::vector<std::string> aliases);
  Command& SetUsage(std::string one_line);
  Command& SetDescription(std::string text);
  Command& SetArgsUsage(std::string text);
  Command& SetVersion(std::string version);
  Command& AddFlag(Flag flag);
  Command& AddCommand(Command child);
  Command& SetBefore(Action hook);
  Command& SetAction(Action action);

  const std::string& name() const { return name_; }
  const std::vector<std::string>& aliases() const { return aliases_; }
  const std::string& usage() const { return usage_; }
  const std::string& description() const { return description_; }
  const std::string& args_usage() const { return args_usage_; }
  const std::string& version() const { return version_; }
  const std::vector<Flag>& flags() const { return flags_; }
  std::span<const std::unique_ptr<Command>> commands() const { return commands_; }
  const Action& before() const { return before_; }
  const Action& action() const { return action_; }
  const Command* parent() const { return parent_; }
  Command* parent() { return parent_; }

  // The `help` command that the layer adds: its action shows the help of
  // the command above it.
  bool is_help_command() const { return is_help_command_; }

  bool HasName(std::string_view name_or_alias) const;
  // The command below this one with that name or alias, or nullptr.
  Command* FindCommand(std::string_view name_or_alias) const;
  // The names of this command and every command above it, root first.
  std::string FullName() const;
  // The flags this command accepts: its own, then those of the commands
  // above it that are not local and whose name it does not define itself,
  // nearest first.
  std::vector<const Flag*> AcceptedFlags() const;
  // The accepted flag with that long name or alias, or nullptr.
  const Flag* LookupFlag(std::string_view name_or_alias) const;

  // Parsed state. A flag is read by long name (an alias works too) among
  // the accepted flags; a flag that was not given on this command's part of
  // the command line reads as its default, an unknown one as the empty or
  // zero value.
  bool IsSet(std::string_view long_name) const;
  std::string String(std::string_view long_name) const;
  bool Bool(std::string_view long_name) const;
  int64_t Int64(std::string_view long_name) const;
  double Float64(std::string_view long_name) const;
  std::vector<double> Float64Slice(std::string_view long_name) const;
  std::vector<std::string> StringSlice(std::string_view long_name) const;
  // Sets a flag as if it had been given on this command's part of the
  // command line.
  quarrix::Status Set(std::string_view long_name, std::string_view value);
  // The positional arguments of this command's part of the command line.
  const std::vector<std::string>& Args() const { return args_; }

  // The streams of the run (standard output and error unless the caller of
  // Run chose others).
  std::ostream& Out() const;
  std::ostream& Err() const;

 private:
  friend quarrix::Status ParseCommandLine(Command&, std::span<const std::string>);
  friend void PrepareTree(Command&);
  friend quarrix::Result<int> Run(Command&, std::span<const std::string>, const quarrix::Context&,
                                  Streams);

  struct FlagState {
    FlagValue value;
  };

  const FlagValue* Value(std::string_view long_name) const;
  // One occurrence of `flag` on this command's part of the command line;
  // the reason when `text` does not parse.
  std::optional<std::string> Apply(const Flag& flag, std::string_view text);
  void ResetParsedState();
  void AdoptChildren();

  std::string name_;
  std::vector<std::string> aliases_;
  std::string usage_;
  std::string description_;
  std::string args_usage_;
  std::string version_;
  std::vector<Flag> flags_;
  std::vector<std::unique_ptr<Command>> commands_;
  Action before_;
  Action action_;
  Command* parent_ = nullptr;
  bool is_help_command_ = false;
  bool defaults_added_ = false;

  // Set by the runner on the root.
  Streams streams_ = StandardStreams();

  // Flags given on this command's part, by long name.
  std::map<std::string, FlagState, std::less<>> given_;
  std::vector<std::string> args_;
};

}  // namespace cli

#endif  // QX_CLI_COMMAND_H_
