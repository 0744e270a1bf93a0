/*
 * Scans one command's arguments left to right after ResetParsedState has cleared an earlier parse.
 * Positional arguments are collected, and each flag value goes to the command through Apply.
 * EndsFlags decides where flag parsing stops; everything from there on is copied over as
 * positional.
 */
#include "cli/parser.h"

#include <string_view>

namespace cli {
namespace {

bool IsBlank(std::string_view s) {
  return s.find_first_not_of(" \t\n\v\f\r") == std::string_view::npos;
}

// Arguments from which on everything is positional.
bool EndsFlags(const Command& cmd, std::string_view arg) {
  return IsBlank(arg) || arg == "-" || arg == "--" ||
         (arg[0] != '-' && cmd.FindCommand(arg) != nullptr);
}

}  // namespace

quarrix::Status ParseCommandLine(Command& cmd, std::span<const std::string> args) {
  cmd.ResetParsedState();
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (EndsFlags(cmd, arg)) {
      cmd.args_.insert(cmd.args_.end(), args.begin() + i, args.end());
      break;
    }
    if (arg[0] != '-') {
      cmd.args_.push_back(arg);
      continue;
    }
    std::string_view name(arg);
    // arg starts with a dash and is not - alone, so arg[1] exists.
    name.remove_prefix(arg[1] == '-' ? 2 : 1);
    if (name.empty() || name[0] == '-' || name[0] == '=') {
      return quarrix::Fail("bad flag syntax: " + arg);
    }
    std::optional<std::string_view> value;
    if (size_t eq = name.find('='); eq != std::string_view::npos) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
    }
    const Flag* flag = cmd.LookupFlag(name);
    if (flag == nullptr) {
      // A command without help flag (the help command) still knows what
      // -h meant.
      if (name == "help" || name == "h") return quarrix::Fail("flag: help requested");
      return quarrix::Fail("flag provided but not defined: -" + std::string(name));
    }
    if (!flag->TakesValue()) {
      // A switch never takes the next argument; without = it is set to true.
      if (!value) value = "true";
    } else if (!value) {
      if (i + 1 == args.size()) {
        return quarrix::Fail("flag needs an argument: -" + std::string(name));
      }
      value = args[++i];
    }
    // A non-empty result is the reason the value was refused.
    if (auto reason = cmd.Apply(*flag, *value)) {
      return quarrix::Fail(InvalidValueMessage(*flag, name, *value, *reason));
    }
  }
  return quarrix::Ok();
}

}  // namespace cli
