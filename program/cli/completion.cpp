/*
 * Builds a shell completion script from a command tree. CompletionScript checks the program name,
 * prepares the tree, then Collect walks it depth first into a flat list of Nodes, each keyed by a
 * '/'-joined path id. PosixData or FishData turns that list into four lookup functions (child,
 * value, flags, commands), keyed by a node id or by "id word". The result is then wrapped in the
 * fixed parts of the chosen shell's script. Every name that reaches a script is checked to be a
 * plain word first, because the generated cases put names inside single quotes with no escaping.
 */
#include "cli/completion.h"

#include <utility>
#include <vector>

#include "cli/completion_scripts.h"
#include "cli/run.h"

namespace cli {
namespace {

// A command as the scripts see it: where it sits, the words that lead to
// the commands below it, the flags it accepts and what it offers at an
// argument position.
struct Node {
  std::string id;  // the program, then the names of the commands down to it, '/' between
  // One entry per child command: its name and aliases, all mapped to one id built from the primary
  // name, so an alias leads to the same node.
  std::vector<std::pair<std::vector<std::string>, std::string>> children;  // words, child id
  std::vector<const Flag*> flags;
  // The commands completed at a command or argument position of this node, as chosen by Offered.
  std::vector<const Command*> offered;
};

// The checked characters can sit inside single quotes and shell case patterns without escaping,
// and the leading '-' test keeps a name from being read as a flag by the walk; "my app" fails at
// the space, "it's" at the quote.
bool IsWord(std::string_view s) {
  if (s.empty() || s[0] == '-') return false;
  for (char c : s) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '.' || c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

// The primary name first, then the aliases in declared order; duplicates are kept.
std::vector<std::string> Names(const Command& cmd) {
  std::vector<std::string> out{cmd.name()};
  out.insert(out.end(), cmd.aliases().begin(), cmd.aliases().end());
  return out;
}

std::vector<std::string> Names(const Flag& flag) {
  std::vector<std::string> out{flag.name};
  out.insert(out.end(), flag.aliases.begin(), flag.aliases.end());
  return out;
}

// The help command offers the topics of the command above it; a command
// that takes arguments offers none of the help command's names where its
// arguments go.
std::vector<const Command*> Offered(const Command& cmd) {
  // A help command with a parent offers its parent's subcommands, so "app help " offers the same
  // words as "app "; a help command with no parent falls back to its own.
  const Command& from = cmd.is_help_command() && cmd.parent() ? *cmd.parent() : cmd;
  // The help command itself never counts as taking arguments, so it always offers every topic,
  // help included.
  bool takes_args = !cmd.is_help_command() && !cmd.args_usage().empty();
  std::vector<const Command*> out;
  for (const auto& c : from.commands()) {
    // A command with an args usage drops only its help child here; its other subcommands are still
    // offered.
    if (!(takes_args && c->is_help_command())) out.push_back(c.get());
  }
  return out;
}

// Pre-order: a node is pushed before its children are visited, so nodes[0] is the root, and each
// level adds "/name" to the id, e.g. "app/sub/leaf". It stops at the first name that is not a
// plain word; the caller then drops the partly filled vector.
quarrix::Status Collect(const Command& cmd, std::string id, std::vector<Node>& nodes) {
  Node node{id, {}, cmd.AcceptedFlags(), Offered(cmd)};
  for (const Flag* f : node.flags) {
    for (const std::string& n : Names(*f)) {
      if (!IsWord(n)) return quarrix::Fail("flag name '" + n + "' cannot be completed");
    }
  }
  std::vector<const Command*> below;
  for (const auto& c : cmd.commands()) {
    for (const std::string& n : Names(*c)) {
      if (!IsWord(n)) return quarrix::Fail("command name '" + n + "' cannot be completed");
    }
    // The child id uses the primary name only, so both "s" and "sub" map to "app/sub".
    node.children.emplace_back(Names(*c), id + "/" + c->name());
    below.push_back(c.get());
  }
  // The node is pushed only once all its flag and child names have passed the check.
  nodes.push_back(std::move(node));
  for (const Command* c : below) {
    QUARRIX_RETURN_IF_ERROR(Collect(*c, id + "/" + c->name(), nodes));
  }
  return quarrix::Ok();
}

// Joins with single spaces and no leading space; an empty list gives "".
std::string Join(const std::vector<std::string>& words) {
  std::string out;
  for (const std::string& w : words) out += (out.empty() ? "" : " ") + w;
  return out;
}

// Every name and alias of each accepted flag, dashed: a flag "count" with alias "c" gives
// "--count" and "-c".
std::vector<std::string> FlagWords(const Node& node) {
  std::vector<std::string> out;
  for (const Flag* f : node.flags) {
    for (const std::string& n : Names(*f)) out.push_back(DashedName(n));
  }
  return out;
}

std::vector<std::string> CommandWords(const Node& node) {
  std::vector<std::string> out;
  for (const Command* c : node.offered) {
    for (const std::string& n : Names(*c)) out.push_back(n);
  }
  return out;
}

// These three words are what the fixed scripts' value cases test for; kNothing, or any value
// outside the enum, yields "none", and the scripts offer nothing for it.
const char* ValueWord(ValueCompletion what) {
  switch (what) {
    case ValueCompletion::kFiles:
      return "file";
    case ValueCompletion::kDirectories:
      return "dir";
    case ValueCompletion::kNothing:
      break;
  }
  return "none";
}

// A pattern of alternatives "'<id> <word>'|..." for a case statement.
std::string Keys(const std::string& id, const std::vector<std::string>& words,
                 const char* separator) {
  std::string out;
  for (const std::string& w : words) {
    // Keys("app", {"sub", "s"}, "|") gives "'app sub'|'app s'"; with " " as separator it gives
    // fish's space-separated patterns for one case. No words give "".
    out += (out.empty() ? "'" : std::string(separator) + "'") + id + " " + w + "'";
  }
  return out;
}

// The lookup functions of bash and zsh, which share the syntax they use.
std::string PosixData(const std::vector<Node>& nodes, std::string_view fn) {
  // One pass over the nodes fills four case bodies, one per lookup function.
  std::string child, value, flags, commands;
  for (const Node& n : nodes) {
    for (const auto& [words, id] : n.children) {
      // A key "id word" matches the lookup called as "$1 $2", the current node id and the word
      // read.
      child += "    " + Keys(n.id, words, "|") + ") REPLY='" + id + "' ;;\n";
    }
    for (const Flag* f : n.flags) {
      // Switches get no value entry, so the walk's value lookup fails for them and the next word
      // is not taken as their value.
      if (!f->TakesValue()) continue;
      value += "    " + Keys(n.id, Names(*f), "|") + ") REPLY=" + ValueWord(f->completion) + " ;;\n";
    }
    // Every node gets a flags and a commands entry, even an empty one, so a lookup on a known node
    // succeeds with REPLY empty.
    flags += "    '" + n.id + "') REPLY='" + Join(FlagWords(n)) + "' ;;\n";
    commands += "    '" + n.id + "') REPLY='" + Join(CommandWords(n)) + "' ;;\n";
  }
  // Each function clears REPLY, cases on the key and returns status 1 when no case matched; with
  // fn "_app", what "child" names it "_app_child".
  auto fn_of = [&](const char* what, const char* key, const std::string& cases) {
    return std::string(fn) + "_" + what + "() {\n  REPLY=\n  case " + key + " in\n" + cases +
           "    *) return 1 ;;\n  esac\n}\n\n";
  };
  return "# The command below a command: REPLY=its id.\n" +
         fn_of("child", "\"$1 $2\"", child) +
         "# What a flag that takes a value completes it with: REPLY=none, file or dir.\n" +
         fn_of("value", "\"$1 $2\"", value) + "# The flags a command accepts.\n" +
         fn_of("flags", "$1", flags) + "# The words offered where a command or argument goes.\n" +
         fn_of("commands", "$1", commands);
}

// Only the first line is kept, and tabs and carriage returns become spaces, because each fish
// reply is one "word<TAB>description" line; an empty text yields FishQuote("").
std::string Description(const std::string& text) {
  std::string line = text.substr(0, text.find('\n'));
  for (char& c : line) {
    if (c == '\t' || c == '\r') c = ' ';
  }
  return FishQuote(line);
}

// Same lookups as PosixData, but the fish functions print their answers instead of setting REPLY,
// and flags and commands print one line per name with a description that fish shows next to it.
std::string FishData(const std::vector<Node>& nodes, std::string_view fn) {
  std::string child, value, flags, commands;
  for (const Node& n : nodes) {
    for (const auto& [words, id] : n.children) {
      child += "        case " + Keys(n.id, words, " ") + "\n            echo " + id + "\n";
    }
    for (const Flag* f : n.flags) {
      if (!f->TakesValue()) continue;
      value += "        case " + Keys(n.id, Names(*f), " ") + "\n            echo " +
               ValueWord(f->completion) + "\n";
    }
    flags += "        case '" + n.id + "'\n";
    for (const Flag* f : n.flags) {
      for (const std::string& name : Names(*f)) {
        flags += "            printf '%s\\t%s\\n' " + DashedName(name) + " " + Description(f->usage) + "\n";
      }
    }
    commands += "        case '" + n.id + "'\n";
    for (const Command* c : n.offered) {
      // The usage line if there is one, else the description.
      const std::string& about = c->usage().empty() ? c->description() : c->usage();
      for (const std::string& name : Names(*c)) {
        commands += "            printf '%s\\t%s\\n' " + name + " " + Description(about) + "\n";
      }
    }
  }
  // Anything unmatched falls to case '*' and returns status 1.
  auto fn_of = [&](const char* what, const char* key, const std::string& cases) {
    return "function " + std::string(fn) + "_" + what + "\n    switch " + key + "\n" + cases +
           "        case '*'\n            return 1\n    end\nend\n\n";
  };
  return "# The command below a command: its id.\n" +
         fn_of("child", "\"$argv[1] $argv[2]\"", child) +
         "# What a flag that takes a value completes it with: none, file or dir.\n" +
         fn_of("value", "\"$argv[1] $argv[2]\"", value) +
         "# The flags a command accepts, with their usage.\n" + fn_of("flags", "$argv[1]", flags) +
         "# The words offered where a command or argument goes.\n" +
         fn_of("commands", "$argv[1]", commands);
}

}  // namespace

quarrix::Result<std::string> CompletionScript(Command& root, std::string_view program,
                                              Shell shell) {
  // The name is checked before PrepareTree, so a bad name fails without touching the tree.
  if (!IsWord(program)) {
    return quarrix::Fail("program name '" + std::string(program) + "' cannot be completed");
  }
  PrepareTree(root);
  std::vector<Node> nodes;
  QUARRIX_RETURN_IF_ERROR(Collect(root, std::string(program), nodes));
  // With program "app" the bash and zsh functions start with "_app", e.g. "_app_walk".
  std::string fn = "_" + std::string(program);
  switch (shell) {
    case Shell::kBash:
      return BashScript(fn, program, PosixData(nodes, fn));
    case Shell::kZsh:
      return ZshScript(fn, program, PosixData(nodes, fn));
    case Shell::kFish:
      break;
  }
  // Fish gets one more leading underscore, e.g. "__app_complete"; a Shell value outside the three
  // cases also ends here.
  return FishScript("_" + fn, program, FishData(nodes, "_" + fn));
}

}  // namespace cli
