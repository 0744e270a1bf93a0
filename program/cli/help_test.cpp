/*
 * Checks the exact help text for the test tree's root and commands in each HelpForm, the version
 * line, how flag rows show names, list brackets and defaults, and that PrepareTree adds nothing
 * when run again. The expected strings show Render's rules directly: column widths per section,
 * blank lines only between printed sections, and headings left out when their data is empty.
 */
#include "cli/help.h"

#include <gtest/gtest.h>

#include "cli/test_tree.h"

namespace cli {
namespace {

TEST(HelpTest, MainHelp) {
  Command app = TestTree();
  // The root has no usage of its own, so NAME shows kDefaultRootUsage, and only this form lists
  // the help command. In GLOBAL OPTIONS the widest left entry is --count value, -c value (23), so
  // --name value, -n value (22) gets 23-22+2 = 3 blanks.
  EXPECT_EQ(HelpText(app, HelpForm::kMain),
            "NAME:\n"
            "   app - A new cli application\n"
            "\n"
            "USAGE:\n"
            "   app [global options] [command [command options]]\n"
            "\n"
            "VERSION:\n"
            "   1.2\n"
            "\n"
            "DESCRIPTION:\n"
            "   app is a test\n"
            "\n"
            "COMMANDS:\n"
            "   sub, s   does things\n"
            "   other\n"
            "   help, h  Shows a list of commands or help for one command\n"
            "\n"
            "GLOBAL OPTIONS:\n"
            "   --name value, -n value   who runs it (default: \"anon\")\n"
            "   --count value, -c value  how many (default: 1)\n"
            "   --quiet, -q              say less (default: false)\n"
            "   --help, -h               show help\n"
            "   --version, -v            print the version\n");
  EXPECT_EQ(VersionLine(app), "app version 1.2\n");
}

// OPTIONS does not depend on the form, so both forms of sub's help share this text; its column
// width comes from the two list rows.
const char kSubOptions[] =
    "OPTIONS:\n"
    "   --format value, -f value                           the format (default: \"stl\")\n"
    "   --on, -o                                           turn it on (default: false)\n"
    "   --num value                                        a number (default: 0)\n"
    "   --ratio value, -r value                            a ratio (default: 0.25)\n"
    "   --size value, -s value [ --size value, -s value ]  the size (default: 500, 500)\n"
    "   --tags value, -t value [ --tags value, -t value ]  the tags (default: \"a\", \"b\")\n"
    "   --help, -h                                         show help\n";

TEST(HelpTest, CommandHelpInBothForms) {
  Command app = TestTree();
  const Command& sub = *app.FindCommand("sub");
  // kFromCommand adds the command suffix to USAGE and lists inherited flags. Only name and count
  // come from the root; its quiet, help and version flags are not inherited. GLOBAL OPTIONS gets
  // its own, narrower width.
  EXPECT_EQ(HelpText(sub, HelpForm::kFromCommand),
            std::string("NAME:\n"
                        "   app sub - does things\n"
                        "\n"
                        "USAGE:\n"
                        "   app sub [command [command options]] <thing>\n"
                        "\n"
                        "DESCRIPTION:\n"
                        "   sub does all the things\n"
                        "\n"
                        "COMMANDS:\n"
                        "   leaf  the deepest command\n"
                        "\n") +
                kSubOptions +
                "\n"
                "GLOBAL OPTIONS:\n"
                "   --name value, -n value   who runs it (default: \"anon\")\n"
                "   --count value, -c value  how many (default: 1)\n");
  // kFromRoot keeps OPTIONS but drops both the usage suffix and GLOBAL OPTIONS.
  EXPECT_EQ(HelpText(sub, HelpForm::kFromRoot),
            std::string("NAME:\n"
                        "   app sub - does things\n"
                        "\n"
                        "USAGE:\n"
                        "   app sub <thing>\n"
                        "\n"
                        "DESCRIPTION:\n"
                        "   sub does all the things\n"
                        "\n"
                        "COMMANDS:\n"
                        "   leaf  the deepest command\n"
                        "\n") +
                kSubOptions);
}

TEST(HelpTest, NestedCommandInheritsFromEveryLevel) {
  Command app = TestTree();
  // The second expectation shows the usage suffix but no COMMANDS section, so leaf's command list
  // is not empty but holds only help commands, which CommandHelp hides.
  const Command& leaf = *app.FindCommand("sub")->FindCommand("leaf");
  // Leaf's only own flag is help; with kFromRoot nothing else is shown, and DESCRIPTION has no
  // text.
  EXPECT_EQ(HelpText(leaf, HelpForm::kFromRoot),
            "NAME:\n"
            "   app sub leaf - the deepest command\n"
            "\n"
            "USAGE:\n"
            "   app sub leaf\n"
            "\n"
            "OPTIONS:\n"
            "   --help, -h  show help\n");
  // Inherited flags come nearest command first.
  EXPECT_EQ(HelpText(leaf, HelpForm::kFromCommand),
            "NAME:\n"
            "   app sub leaf - the deepest command\n"
            "\n"
            "USAGE:\n"
            "   app sub leaf [command [command options]]\n"
            "\n"
            "OPTIONS:\n"
            "   --help, -h  show help\n"
            "\n"
            "GLOBAL OPTIONS:\n"
            "   --format value, -f value                           the format (default: \"stl\")\n"
            "   --on, -o                                           turn it on (default: false)\n"
            "   --num value                                        a number (default: 0)\n"
            "   --ratio value, -r value                            a ratio (default: 0.25)\n"
            "   --size value, -s value [ --size value, -s value ]  the size (default: 500, 500)\n"
            "   --tags value, -t value [ --tags value, -t value ]  the tags (default: \"a\", \"b\")\n"
            "   --name value, -n value                             who runs it (default: \"anon\")\n"
            "   --count value, -c value                            how many (default: 1)\n");
}

TEST(HelpTest, HelpCommandHelp) {
  Command app = TestTree();
  // The help command's args_usage gives [command]. It has no own flags and kFromRoot hides
  // inherited ones, so there is no OPTIONS section at all.
  EXPECT_EQ(HelpText(*app.FindCommand("help"), HelpForm::kFromRoot),
            "NAME:\n"
            "   app help - Shows a list of commands or help for one command\n"
            "\n"
            "USAGE:\n"
            "   app help [command]\n");
}

TEST(HelpTest, DefaultsAndNames) {
  Command tool("tool");
  tool.SetUsage("does stuff")
      .AddFlag(TextFlag("x", {}, "a\"b\n", "ex"))
      .AddFlag(TextFlag("empty", {"e"}, "", "nothing shown"))
      .AddFlag(TextListFlag("none", {}, {}, "empty list"))
      .AddFlag(Float64Flag("big", {}, 1e21, "big"))
      .AddFlag(Int64Flag("neg", {"N"}, -7, ""))
      .AddFlag(SwitchFlag("yes", {"y"}, "yes", true));
  // In the rows below, the one-letter x gets a single dash, the text default is quoted with
  // escapes, 1e21 takes an exponent as FormatNumber gives it, the empty text and list defaults
  // show nothing, and neg, lacking usage, shows its default alone.
  PrepareTree(tool);
  // No version: no VERSION section and no version flag.
  EXPECT_EQ(HelpText(tool, HelpForm::kMain),
            "NAME:\n"
            "   tool - does stuff\n"
            "\n"
            "USAGE:\n"
            "   tool [global options] [command [command options]]\n"
            "\n"
            "COMMANDS:\n"
            "   help, h  Shows a list of commands or help for one command\n"
            "\n"
            "GLOBAL OPTIONS:\n"
            "   -x value                       ex (default: \"a\\\"b\\n\")\n"
            "   --empty value, -e value        nothing shown\n"
            "   --none value [ --none value ]  empty list\n"
            "   --big value                    big (default: 1e+21)\n"
            "   --neg value, -N value          (default: -7)\n"
            "   --yes, -y                      yes (default: true)\n"
            "   --help, -h                     show help\n");
}

TEST(HelpTest, PrepareTreeIsIdempotent) {
  Command app = TestTree();
  // A second PrepareTree must add no flags or commands: the counts match what the help texts above
  // show for the root (5 flags, 3 commands), and sub has leaf plus one hidden help command.
  PrepareTree(app);
  EXPECT_EQ(app.flags().size(), 5u);
  EXPECT_EQ(app.commands().size(), 3u);
  EXPECT_EQ(app.FindCommand("sub")->commands().size(), 2u);
}

}  // namespace
}  // namespace cli
