/*
 * Lays out help text for a command tree. MainHelp and CommandHelp gather Sections of Rows from a
 * Command's name, usage, version, description, commands and flags, and Render turns them into
 * aligned text. HelpText picks the root's form or one of a command's two forms, which differ only
 * in the usage suffix and in whether inherited flags are shown. An empty Line text, or a Commands
 * or Flags list with no entries, yields a section without rows, and Render drops it, so missing
 * data leaves its heading out.
 */
#include "cli/help.h"

#include <algorithm>
#include <vector>

namespace cli {
namespace {

// Help is laid out in sections: a heading, then lines indented by three
// blanks; in two-column lines the right column starts two blanks after the
// widest left entry of the section.
struct Row {
  // Left column, or the whole line when right is empty.
  std::string left;
  std::string right;
};

// A section with no rows is not printed at all, heading included.
struct Section {
  std::string heading;
  std::vector<Row> rows;
};

// Width on a terminal: code points, not bytes.
size_t Width(const std::string& s) {
  // Counts every byte that is not a UTF-8 continuation byte (10xxxxxx), so a two-byte character
  // such as é counts once.
  return static_cast<size_t>(std::count_if(
      s.begin(), s.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

std::string Render(const std::vector<Section>& sections) {
  std::string out;
  for (const Section& s : sections) {
    if (s.rows.empty()) continue;
    // Puts one blank line between sections, but none before the first section printed.
    if (!out.empty()) out += "\n";
    out += s.heading + ":\n";
    size_t width = 0;
    // Width is per section: lefts sub, s (6), other (5) and help, h (7) give 7, so sub, s is
    // padded with 7-6+2 = 3 blanks.
    for (const Row& r : s.rows) width = std::max(width, Width(r.left));
    for (const Row& r : s.rows) {
      out += "   " + r.left;
      // Rows without right text get no padding, so they end without trailing blanks.
      if (!r.right.empty()) out += std::string(width - Width(r.left) + 2, ' ') + r.right;
      out += "\n";
    }
  }
  return out;
}

Section Line(std::string heading, std::string text) {
  Section s{std::move(heading), {}};
  if (!text.empty()) s.rows.push_back(Row{std::move(text), ""});
  return s;
}

Row FlagRow(const Flag& f) {
  std::string names;
  std::vector<std::string> all{f.name};
  all.insert(all.end(), f.aliases.begin(), f.aliases.end());
  for (const std::string& n : all) {
    if (!names.empty()) names += ", ";
    names += DashedName(n) + (f.TakesValue() ? " value" : "");
  }
  // List flags repeat the whole name list in brackets, e.g. --size value, -s value [ --size value,
  // -s value ].
  if (f.IsList()) names += " [ " + names + " ]";

  std::string text = f.usage;
  std::string def = f.show_default ? DefaultText(f.default_value) : "";
  // With empty usage the default stands alone, as in (default: -7), without a leading blank.
  if (!def.empty()) text += (text.empty() ? "" : " ") + ("(default: " + def + ")");
  return Row{names, text};
}

Section Flags(std::string heading, const std::vector<const Flag*>& flags) {
  Section s{std::move(heading), {}};
  for (const Flag* f : flags) s.rows.push_back(FlagRow(*f));
  return s;
}

// The help command is listed in the main help only.
Section Commands(const Command& cmd, bool with_help) {
  Section s{"COMMANDS", {}};
  for (const auto& c : cmd.commands()) {
    if (c->is_help_command() && !with_help) continue;
    std::string names = c->name();
    for (const std::string& a : c->aliases()) names += ", " + a;
    s.rows.push_back(Row{names, c->usage()});
  }
  return s;
}

std::string Suffix(const std::string& text) { return text.empty() ? "" : " " + text; }

std::string MainHelp(const Command& root) {
  std::string usage = root.name();
  if (!root.flags().empty()) usage += " [global options]";
  if (!root.commands().empty()) usage += " [command [command options]]";
  usage += Suffix(root.args_usage());
  std::vector<const Flag*> flags;
  for (const Flag& f : root.flags()) flags.push_back(&f);
  return Render({
      Line("NAME", root.name() + " - " +
                       (root.usage().empty() ? kDefaultRootUsage : root.usage())),
      Line("USAGE", usage),
      Line("VERSION", root.version()),
      Line("DESCRIPTION", root.description()),
      Commands(root, true),
      Flags("GLOBAL OPTIONS", flags),
  });
}

std::string CommandHelp(const Command& cmd, bool from_command) {
  std::string full = cmd.FullName();
  std::string usage = full;
  if (from_command && !cmd.commands().empty()) usage += " [command [command options]]";
  usage += Suffix(cmd.args_usage());
  // AcceptedFlags lists the command's own flags first.
  std::vector<const Flag*> accepted = cmd.AcceptedFlags();
  // Needs AcceptedFlags to hold at least cmd.flags().size() entries; everything after them counts
  // as inherited.
  auto split = accepted.begin() + static_cast<std::ptrdiff_t>(cmd.flags().size());
  std::vector<const Flag*> own(accepted.begin(), split);
  std::vector<const Flag*> inherited(split, accepted.end());
  return Render({
      Line("NAME", full + (cmd.usage().empty() ? "" : " - " + cmd.usage())),
      Line("USAGE", usage),
      Line("DESCRIPTION", cmd.description()),
      Commands(cmd, false),
      Flags("OPTIONS", own),
      Flags("GLOBAL OPTIONS", from_command ? inherited : std::vector<const Flag*>{}),
  });
}

}  // namespace

std::string HelpText(const Command& cmd, HelpForm form) {
  switch (form) {
    case HelpForm::kMain:
      return MainHelp(cmd);
    case HelpForm::kFromCommand:
      return CommandHelp(cmd, true);
    case HelpForm::kFromRoot:
      break;
  }
  // kFromRoot ends here, as does any value outside the enum.
  return CommandHelp(cmd, false);
}

std::string VersionLine(const Command& root) {
  return root.name() + " version " + root.version() + "\n";
}

}  // namespace cli
