/*
 * Builds flags, applies single occurrences from the command line and formats defaults for help.
 * All factory functions go through MakeFlag, where the default value's variant alternative fixes
 * the flag's kind. ApplyOccurrence visits the value with Applier, which parses the text into the
 * current alternative, splitting lists at commas. DefaultText visits with DefaultFormatter in the
 * same way. DashedName is also used by completion for the words it offers.
 */
#include "cli/flag.h"

#include <algorithm>
#include <utility>

#include "base/strings.h"
#include "cli/number.h"

namespace cli {
namespace {

// The kind is whatever alternative default_value holds, e.g. SwitchFlag passes a bool, so kind()
// is kSwitch.
Flag MakeFlag(std::string name, std::vector<std::string> aliases,
              FlagValue default_value, std::string usage) {
  Flag f;
  f.name = std::move(name);
  f.aliases = std::move(aliases);
  f.usage = std::move(usage);
  f.default_value = std::move(default_value);
  return f;
}

// The pieces of a list value: split at every comma, white space trimmed.
std::vector<std::string_view> Pieces(std::string_view text) {
  // Empty pieces are kept: " a, b ,," gives "a", "b", "" and "", and an empty text gives one empty
  // piece.
  std::vector<std::string_view> out;
  for (;;) {
    size_t comma = text.find(',');
    std::string_view piece = text.substr(0, comma);
    const char* ws = " \t\n\v\f\r";
    size_t b = piece.find_first_not_of(ws);
    // A piece that is all white space becomes an empty view; otherwise it runs from the first to
    // the last non-space character.
    piece = b == std::string_view::npos
                ? std::string_view()
                : piece.substr(b, piece.find_last_not_of(ws) - b + 1);
    out.push_back(piece);
    if (comma == std::string_view::npos) return out;
    text.remove_prefix(comma + 1);
  }
}

// text is one occurrence's value, first whether it is the flag's first occurrence; each overload
// returns the parse error's message, or nullopt on success.
struct Applier {
  std::string_view text;
  bool first;

  std::optional<std::string> operator()(std::string& v) const {
    v = std::string(text);
    return std::nullopt;
  }
  std::optional<std::string> operator()(bool& v) const {
    auto r = ParseSwitch(text);
    if (!r) return r.error().message();
    v = *r;
    return std::nullopt;
  }
  std::optional<std::string> operator()(int64_t& v) const {
    auto r = ParseInt64(text);
    if (!r) return r.error().message();
    v = *r;
    return std::nullopt;
  }
  std::optional<std::string> operator()(double& v) const {
    auto r = ParseFloat64(text);
    if (!r) return r.error().message();
    v = *r;
    return std::nullopt;
  }
  std::optional<std::string> operator()(std::vector<double>& v) const {
    // Clearing on the first occurrence drops the default, so "--tags a --tags b" gives [a, b], not
    // the defaults plus a and b.
    if (first) v.clear();
    for (std::string_view piece : Pieces(text)) {
      auto r = ParseFloat64(piece);
      if (!r) return r.error().message();
      v.push_back(*r);
    }
    return std::nullopt;
  }
  std::optional<std::string> operator()(std::vector<std::string>& v) const {
    if (first) v.clear();
    for (std::string_view piece : Pieces(text)) v.emplace_back(piece);
    return std::nullopt;
  }
};

struct DefaultFormatter {
  std::string operator()(const std::string& v) const {
    // An empty text gives "", which help shows as no default.
    return v.empty() ? "" : quarrix::base::Quote(v);
  }
  std::string operator()(bool v) const { return v ? "true" : "false"; }
  std::string operator()(int64_t v) const { return std::to_string(v); }
  std::string operator()(double v) const { return FormatNumber(v); }
  template <class T>
  std::string operator()(const std::vector<T>& v) const {
    std::string out;
    for (const T& e : v) {
      if (!out.empty()) out += ", ";
      if constexpr (std::is_same_v<T, std::string>) {
        out += quarrix::base::Quote(e);
      } else {
        out += FormatNumber(e);
      }
    }
    return out;
  }
};

}  // namespace

// Exact, case-sensitive comparison against the name and then each alias.
bool Flag::HasName(std::string_view name_or_alias) const {
  if (name == name_or_alias) return true;
  for (const std::string& a : aliases) {
    if (a == name_or_alias) return true;
  }
  return false;
}

// Rvalue-qualified so it chains onto a freshly built flag, e.g.
// TextFlag(...).CompletingWith(ValueCompletion::kDirectories).
Flag Flag::CompletingWith(ValueCompletion what) && {
  completion = what;
  return std::move(*this);
}

Flag TextFlag(std::string name, std::vector<std::string> aliases,
              std::string default_value, std::string usage) {
  return MakeFlag(std::move(name), std::move(aliases), std::move(default_value),
                  std::move(usage));
}

Flag SwitchFlag(std::string name, std::vector<std::string> aliases,
                std::string usage, bool default_value) {
  return MakeFlag(std::move(name), std::move(aliases), default_value, std::move(usage));
}

Flag Int64Flag(std::string name, std::vector<std::string> aliases,
               int64_t default_value, std::string usage) {
  return MakeFlag(std::move(name), std::move(aliases), default_value, std::move(usage));
}

Flag Float64Flag(std::string name, std::vector<std::string> aliases,
                 double default_value, std::string usage) {
  return MakeFlag(std::move(name), std::move(aliases), default_value, std::move(usage));
}

Flag Float64ListFlag(std::string name, std::vector<std::string> aliases,
                     std::vector<double> default_value, std::string usage) {
  return MakeFlag(std::move(name), std::move(aliases), std::move(default_value),
                  std::move(usage));
}

Flag TextListFlag(std::string name, std::vector<std::string> aliases,
                  std::vector<std::string> default_value, std::string usage) {
  return MakeFlag(std::move(name), std::move(aliases), std::move(default_value),
                  std::move(usage));
}

std::optional<std::string> ApplyOccurrence(std::string_view text, bool first,
                                           FlagValue& value) {
  // std::visit picks the Applier overload for the value's current alternative, so the text is
  // parsed as the flag's kind.
  return std::visit(Applier{text, first}, value);
}

std::string InvalidValueMessage(const Flag& flag, std::string_view written_name,
                                std::string_view value, std::string_view reason) {
  // Switches read "invalid boolean value ... for -name", other kinds "invalid value ... for flag
  // -name", with written_name after the single dash.
  std::string head = flag.kind() == FlagKind::kSwitch ? "invalid boolean value "
                                                      : "invalid value ";
  std::string middle = flag.kind() == FlagKind::kSwitch ? " for -" : " for flag -";
  return head + quarrix::base::Quote(value) + middle + std::string(written_name) + ": " +
         std::string(reason);
}

std::string DefaultText(const FlagValue& value) {
  return std::visit(DefaultFormatter{}, value);
}

std::string DashedName(const std::string& name) {
  // Characters, not bytes: a name of one non-ASCII letter is short too.
  size_t chars = static_cast<size_t>(std::count_if(
      name.begin(), name.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
  // Lead bytes are those not of the form 10xxxxxx, so "c" gives "-c", "count" gives "--count", and
  // "é" (two bytes, one lead) gives "-é".
  return (chars == 1 ? "-" : "--") + name;
}

}  // namespace cli
