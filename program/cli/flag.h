// Typed command-line flags: their definition, how one occurrence on the
// command line changes a value, and how a default is shown in help.
#ifndef QX_CLI_FLAG_H_
#define QX_CLI_FLAG_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace cli {

// The alternatives follow FlagKind, so a value's index is its kind.
using FlagValue = std::variant<std::string, bool, int64_t, double,
                               std::vector<double>, std::vector<std::string>>;

enum class FlagKind { kText, kSwitch, kInt64, kFloat64, kFloat64List, kTextList };

// What shell completion offers for a flag's value.
enum class ValueCompletion { kNothing, kFiles, kDirectories };

struct Flag {
  std::string name;                  // long name, written without dashes
  std::vector<std::string> aliases;
  std::string usage;
  FlagValue default_value;
  // A local flag belongs to its own command only; every other flag is also
  // accepted on the command lines of the commands below it.
  bool local = false;
  // The help and version flags show no default.
  bool show_default = true;
  ValueCompletion completion = ValueCompletion::kNothing;

  FlagKind kind() const { return static_cast<FlagKind>(default_value.index()); }
  bool TakesValue() const { return kind() != FlagKind::kSwitch; }
  bool IsList() const {
    return kind() == FlagKind::kFloat64List || kind() == FlagKind::kTextList;
  }
  bool HasName(std::string_view name_or_alias) const;
  // This flag, with shell completion offering `what` for its value.
  Flag CompletingWith(ValueCompletion what) &&;
};

Flag TextFlag(std::string name, std::vector<std::string> aliases,
              std::string default_value, std::string usage);
Flag SwitchFlag(std::string name, std::vector<std::string> aliases,
                std::string usage, bool default_value = false);
Flag Int64Flag(std::string name, std::vector<std::string> aliases,
               int64_t default_value, std::string usage);
Flag Float64Flag(std::string name, std::vector<std::string> aliases,
                 double default_value, std::string usage);
Flag Float64ListFlag(std::string name, std::vector<std::string> aliases,
                     std::vector<double> default_value, std::string usage);
Flag TextListFlag(std::string name, std::vector<std::string> aliases,
                  std::vector<std::string> default_value, std::string usage);

// Applies one occurrence of a flag of `value`'s kind, written as `text`.
// A list's first occurrence (`first`) replaces the list, later ones append
// to it; every other kind is replaced. Gives the reason when `text` does not
// parse; `value` is then unspecified.
std::optional<std::string> ApplyOccurrence(std::string_view text, bool first,
                                           FlagValue& value);

// The usage error for a value of `flag`, given as `written_name`, that does
// not parse for `reason`.
std::string InvalidValueMessage(const Flag& flag, std::string_view written_name,
                                std::string_view value, std::string_view reason);

// The default as help shows it: texts quoted, lists joined by ", ", nothing
// for an empty text or list.
std::string DefaultText(const FlagValue& value);

// A flag's name as written on a command line: "-" before a name of one
// character, "--" before a longer one.
std::string DashedName(const std::string& name);

}  // namespace cli

#endif  // QX_CLI_FLAG_H_
