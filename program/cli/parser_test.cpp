/*
 * Runs ParseCommandLine on commands of the test tree and compares either a text dump of what each
 * parse left or the usage error message. The fixture holds the tree and references to three of its
 * commands. Each table case parses the same command again and relies on the parser to forget the
 * previous case.
 */
#include "cli/parser.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/strings.h"
#include "cli/number.h"
#include "cli/test_tree.h"

namespace cli {
namespace {

// What a parse left on a command: each flag given, in accepted order, then
// the positional arguments.
struct Show {
  // Formats each kind of value State reads: text is quoted, and lists print blank-separated inside
  // brackets, e.g. [1 2].
  std::string operator()(const std::string& v) const { return quarrix::base::Quote(v); }
  std::string operator()(bool v) const { return v ? "true" : "false"; }
  std::string operator()(int64_t v) const { return std::to_string(v); }
  std::string operator()(double v) const { return FormatNumber(v); }
  template <class T>
  std::string operator()(const std::vector<T>& v) const {
    std::string out = "[";
    // out.size() > 1 holds once an element follows the opening bracket, so the first element gets
    // no leading blank.
    for (const T& e : v) out += (out.size() > 1 ? " " : "") + (*this)(e);
    return out + "]";
  }
};

std::string State(const Command& cmd) {
  std::string out;
  for (const Flag* f : cmd.AcceptedFlags()) {
    // Only flags the parse set are listed, in AcceptedFlags order, so defaults never show.
    if (!cmd.IsSet(f->name)) continue;
    FlagValue v;
    // Reads the value back through the typed getter that matches the flag's kind.
    switch (f->kind()) {
      case FlagKind::kText: v = cmd.String(f->name); break;
      case FlagKind::kSwitch: v = cmd.Bool(f->name); break;
      case FlagKind::kInt64: v = cmd.Int64(f->name); break;
      case FlagKind::kFloat64: v = cmd.Float64(f->name); break;
      case FlagKind::kFloat64List: v = cmd.Float64Slice(f->name); break;
      case FlagKind::kTextList: v = cmd.StringSlice(f->name); break;
    }
    out += f->name + "=" + std::visit(Show{}, v) + " ";
  }
  out += "args=[";
  for (size_t i = 0; i < cmd.Args().size(); ++i) {
    out += (i ? " " : "") + quarrix::base::Quote(cmd.Args()[i]);
  }
  return out + "]";
}

class ParserTest : public ::testing::Test {
 protected:
  // app_ is declared first, so it is built before the references into it below.
  Command app_ = TestTree();
  Command& sub_ = *app_.FindCommand("sub");
  Command& other_ = *app_.FindCommand("other");
  Command& help_ = *app_.FindCommand("help");
};

TEST_F(ParserTest, FlagSyntax) {
  struct Case {
    std::vector<std::string> args;
    std::string want;
  } cases[] = {
      // One or two dashes, long name or alias, value after "=" or next.
      {{"-format", "x"}, R"(format="x" args=[])"},
      {{"--format", "x"}, R"(format="x" args=[])"},
      {{"-f", "x"}, R"(format="x" args=[])"},
      {{"--f", "x"}, R"(format="x" args=[])"},
      {{"--format=x"}, R"(format="x" args=[])"},
      {{"-f=x"}, R"(format="x" args=[])"},
      // The next argument is the value whatever it looks like.
      {{"--format", "--size"}, R"(format="--size" args=[])"},
      {{"--format", ""}, R"(format="" args=[])"},
      {{"--format="}, R"(format="" args=[])"},
      {{"--format=a=b"}, R"(format="a=b" args=[])"},
      {{"--format", " x "}, R"(format=" x " args=[])"},
      // The last occurrence counts, whichever name it used.
      {{"--format", "a", "-f", "b"}, R"(format="b" args=[])"},
      {{"--num", "1", "--num=2"}, R"(num=2 args=[])"},
      // Switches take a value only after "=".
      {{"--on"}, R"(on=true args=[])"},
      {{"-o"}, R"(on=true args=[])"},
      {{"--on=T"}, R"(on=true args=[])"},
      {{"--on=false"}, R"(on=false args=[])"},
      {{"--on=0"}, R"(on=false args=[])"},
      {{"--on", "false"}, R"(on=true args=["false"])"},
      {{"--on", "--on=False"}, R"(on=false args=[])"},
      // Integers: base prefixes, leading zero, underscores, sign.
      {{"--num", "010"}, R"(num=8 args=[])"},
      {{"--num=-0x_1F"}, R"(num=-31 args=[])"},
      {{"--num", "1_000"}, R"(num=1000 args=[])"},
      // Numbers.
      {{"--ratio", "-1.5e3"}, R"(ratio=-1500 args=[])"},
      {{"-r", ".5"}, R"(ratio=0.5 args=[])"},
      {{"-r", "NaN"}, R"(ratio=NaN args=[])"},
      {{"-r", "-Inf"}, R"(ratio=-Inf args=[])"},
      // Lists: split at commas, pieces trimmed, the first occurrence drops
      // the default, later ones append.
      {{"--size", "7"}, R"(size=[7] args=[])"},
      {{"--size", " 1 , 2 "}, R"(size=[1 2] args=[])"},
      {{"-s", "1", "--size", "2,3"}, R"(size=[1 2 3] args=[])"},
      {{"--tags", "x, y"}, R"(tags=["x" "y"] args=[])"},
      {{"--tags", "x,,y"}, R"(tags=["x" "" "y"] args=[])"},
      {{"--tags="}, R"(tags=[""] args=[])"},
      {{"-t", "x", "-t", "y"}, R"(tags=["x" "y"] args=[])"},
      // Positionals between flags.
      {{"a", "--format", "x", "b"}, R"(format="x" args=["a" "b"])"},
      // "--", "-" and blank arguments end flag parsing and stay positional.
      {{"-f", "x", "--", "--format", "y"}, R"(format="x" args=["--" "--format" "y"])"},
      {{"-", "--format", "y"}, R"(args=["-" "--format" "y"])"},
      {{"", "--format", "y"}, R"(args=["" "--format" "y"])"},
      {{" ", "--format", "y"}, R"(args=[" " "--format" "y"])"},
      // A command's name ends parsing, even after other positionals.
      {{"a", "leaf", "--format", "y"}, R"(args=["a" "leaf" "--format" "y"])"},
      {{"-f", "x", "help", "--bogus"}, R"(format="x" args=["help" "--bogus"])"},
      {{"h"}, R"(args=["h"])"},
      // Global flags of the commands above are accepted here.
      {{"--name", "x", "-c", "5"}, R"(name="x" count=5 args=[])"},
  };
  // Notable cases above: --on false leaves false positional because a switch never takes the next
  // argument, and h ends parsing as the help command's alias.
  for (const Case& c : cases) {
    auto st = ParseCommandLine(sub_, c.args);
    ASSERT_TRUE(st.has_value()) << c.want << ": " << st.error().message();
    EXPECT_EQ(State(sub_), c.want);
  }
}

TEST_F(ParserTest, OwnFlagShadowsInheritedOne) {
  // other has its own count flag holding a number, and it is used instead of the root's.
  std::vector<std::string> args{"--count", "2.5"};
  ASSERT_TRUE(ParseCommandLine(other_, args).has_value());
  EXPECT_EQ(other_.Float64("count"), 2.5);
  // The alias belonged to the inherited flag, which is shadowed whole.
  std::vector<std::string> alias{"-c", "2"};
  auto st = ParseCommandLine(other_, alias);
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().message(), "flag provided but not defined: -c");
}

// Messages name the flag with one dash whatever was typed and quote the value. Boolean values have
// their own wording, and ---x, -=x and --= fail before lookup because the name is empty or starts
// with - or =.
TEST_F(ParserTest, UsageErrors) {
  struct Case {
    Command* cmd;
    std::vector<std::string> args;
    std::string want;
  } cases[] = {
      {&sub_, {"--bogus"}, "flag provided but not defined: -bogus"},
      {&sub_, {"-bogus=1"}, "flag provided but not defined: -bogus"},
      {&sub_, {"a", "--bogus"}, "flag provided but not defined: -bogus"},
      // Local flags stay with their command.
      {&sub_, {"--version"}, "flag provided but not defined: -version"},
      {&sub_, {"-q"}, "flag provided but not defined: -q"},
      {&sub_, {"--format"}, "flag needs an argument: -format"},
      {&sub_, {"a", "-f"}, "flag needs an argument: -f"},
      {&sub_, {"--num", "4.5"}, R"(invalid value "4.5" for flag -num: parse error)"},
      {&sub_, {"--num=99999999999999999999"},
       R"(invalid value "99999999999999999999" for flag -num: value out of range)"},
      {&sub_, {"-r", "x"}, R"(invalid value "x" for flag -r: parse error)"},
      {&sub_, {"-r", "1e400"}, R"(invalid value "1e400" for flag -r: value out of range)"},
      {&sub_, {"--size", "1,x"}, R"(invalid value "1,x" for flag -size: parse error)"},
      {&sub_, {"--size", "1,,2"}, R"(invalid value "1,,2" for flag -size: parse error)"},
      {&sub_, {"--size="}, R"(invalid value "" for flag -size: parse error)"},
      {&sub_, {"--on=maybe"}, R"(invalid boolean value "maybe" for -on: parse error)"},
      {&sub_, {"-o="}, R"(invalid boolean value "" for -o: parse error)"},
      {&sub_, {"--on=\"x\"\t"}, R"(invalid boolean value "\"x\"\t" for -on: parse error)"},
      {&app_, {"--version=x"}, R"(invalid boolean value "x" for -version: parse error)"},
      {&sub_, {"---x"}, "bad flag syntax: ---x"},
      {&sub_, {"-=x"}, "bad flag syntax: -=x"},
      {&sub_, {"--=x"}, "bad flag syntax: --=x"},
      {&sub_, {"--="}, "bad flag syntax: --="},
      // The help command has no help flag.
      {&help_, {"-h"}, "flag: help requested"},
      {&help_, {"--help"}, "flag: help requested"},
      {&help_, {"x", "-help=1"}, "flag: help requested"},
  };
  for (const Case& c : cases) {
    // --format with nothing after it fails for the missing value; a list value with an empty
    // piece, such as 1,,2, fails as number syntax.
    auto st = ParseCommandLine(*c.cmd, c.args);
    ASSERT_FALSE(st.has_value()) << c.want;
    EXPECT_EQ(st.error().message(), c.want);
  }
}

TEST_F(ParserTest, HelpCommandTakesInheritedFlags) {
  // --name, inherited from the root, is accepted by the help command too, and sub is kept as a
  // positional argument.
  std::vector<std::string> args{"--name", "x", "sub"};
  ASSERT_TRUE(ParseCommandLine(help_, args).has_value());
  EXPECT_EQ(State(help_), R"(name="x" args=["sub"])");
}

TEST_F(ParserTest, ReparseForgetsEarlierState) {
  std::vector<std::string> first{"--format", "x", "a"}, second{"-s", "1"};
  ASSERT_TRUE(ParseCommandLine(sub_, first).has_value());
  ASSERT_TRUE(ParseCommandLine(sub_, second).has_value());
  // Only the second parse's -s 1 remains: format and the positional a are gone, and size holds [1]
  // rather than its default.
  EXPECT_EQ(State(sub_), "size=[1] args=[]");
}

}  // namespace
}  // namespace cli
