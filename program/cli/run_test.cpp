/*
 * Checks Run against the shared test tree. The tests cover when help, version and usage errors are
 * answered relative to the root's before-hook, what each stream receives, which status comes back
 * and which error is handed back. The fixture puts a logging before-hook on the root and a logging
 * action on sub, and each test sets their results. RunWith runs the tree over fresh streams and a
 * fresh log.
 */
#include "cli/run.h"

#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli/help.h"
#include "cli/test_tree.h"

namespace cli {
namespace {

// Runs the test tree with hooks that log what ran, and captures both
// streams.
class RunTest : public ::testing::Test {
 protected:
  RunTest() {
    app_.SetBefore([this](const quarrix::Context&, Command& cmd) -> quarrix::Status {
      log_.push_back("before " + cmd.String("name"));
      return before_result_;
    });
    sub_.SetAction([this](const quarrix::Context&, Command& cmd) -> quarrix::Status {
      std::string line = "sub format=" + cmd.String("format") + " name=" + cmd.String("name");
      for (const std::string& a : cmd.Args()) line += " " + a;
      log_.push_back(line);
      cmd.Out() << "out from sub\n";
      return action_result_;
    });
  }

  // The status, or -1 for an error handed back (kept in handed_back_).
  int RunWith(std::vector<std::string> args) {
    // Run drops the first element as the program path.
    args.insert(args.begin(), "/bin/app");
    // Streams and log are reset for each run, but handed_back_ keeps its old value when a run ends
    // with a status, so tests read it only after -1.
    out_.str(""), err_.str(""), log_.clear();
    auto r = cli::Run(app_, args, quarrix::Context::Background(), Streams{&out_, &err_});
    if (r) return *r;
    handed_back_ = r.error().message();
    return -1;
  }

  std::string Help(const char* path, HelpForm form) {
    Command* cmd = &app_;
    std::istringstream names(path);
    // An empty path leaves the root, and each name steps one command down, as in "sub leaf".
    for (std::string n; names >> n;) cmd = cmd->FindCommand(n);
    return HelpText(*cmd, form);
  }

  Command app_ = TestTree();
  Command& sub_ = *app_.FindCommand("sub");
  // Default-constructed; the runs that end with 0 show they count as success.
  quarrix::Status before_result_, action_result_;
  std::vector<std::string> log_;
  std::ostringstream out_, err_;
  std::string handed_back_;
};

TEST_F(RunTest, HelpAndVersionOnTheRootComeBeforeTheHook) {
  // Each case fails the root hook, so an empty log proves help and version came first. `-h -- sub`
  // asks for the "--" topic and prints nothing, `-h sub --bogus` never parses --bogus, and `-v -h`
  // shows help because help is checked before version.
  struct Case {
    std::vector<std::string> args;
    std::string out, err;
    int status;
  } cases[] = {
      {{"--help"}, Help("", HelpForm::kMain), "", 0},
      {{"-h", "--", "sub"}, "", "", 0},
      {{"-h", "sub", "--bogus"}, Help("sub", HelpForm::kFromRoot), "", 0},
      {{"-h", "s"}, Help("sub", HelpForm::kFromRoot), "", 0},
      {{"-h", "nope"}, "", "No help topic for 'nope'\n", 3},
      {{"--version"}, "app version 1.2\n", "", 0},
      {{"-v", "-h"}, Help("", HelpForm::kMain), "", 0},
  };
  before_result_ = quarrix::Fail("no token");
  for (const Case& c : cases) {
    EXPECT_EQ(RunWith(c.args), c.status) << c.args[0];
    EXPECT_EQ(out_.str(), c.out) << c.args[0];
    EXPECT_EQ(err_.str(), c.err) << c.args[0];
    EXPECT_TRUE(log_.empty());
  }
}

TEST_F(RunTest, EverythingElsePassesTheHookFirst) {
  before_result_ = quarrix::Fail("no token");
  // Every path runs the root's hook first, so its failure is handed back before sub parses `-h`,
  // `--bogus` or the undefined `-v`, and nothing is written.
  for (std::vector<std::string> args : std::vector<std::vector<std::string>>{
           {}, {"help"}, {"nope"}, {"sub", "-h"}, {"sub", "--bogus"}, {"sub", "-v"}}) {
    EXPECT_EQ(RunWith(args), -1);
    EXPECT_EQ(handed_back_, "no token");
    EXPECT_EQ(out_.str(), "");
    EXPECT_EQ(err_.str(), "");
    EXPECT_EQ(log_, std::vector<std::string>{"before anon"});
  }
  // A hook failure with a status is reported like an action's.
  before_result_ = quarrix::Fail(ExitError("hook says no", 4));
  // The hook sees `-n x`, so its log line reads "before x".
  EXPECT_EQ(RunWith({"-n", "x", "sub"}), 4);
  EXPECT_EQ(err_.str(), "hook says no\n");
  EXPECT_EQ(log_, std::vector<std::string>{"before x"});
}

TEST_F(RunTest, HelpAfterTheHook) {
  // The hook passes here. A bare run and `nope` reach the root's missing action, and `sub leaf`
  // reaches leaf's, so each shows help. `sub x --help` looks for a topic x below sub and fails
  // with 3.
  struct Case {
    std::vector<std::string> args;
    std::string out, err;
    int status;
  } cases[] = {
      {{}, Help("", HelpForm::kMain), "", 0},
      {{"help"}, Help("", HelpForm::kMain), "", 0},
      {{"h", "sub"}, Help("sub", HelpForm::kFromRoot), "", 0},
      {{"help", "help"}, Help("help", HelpForm::kFromRoot), "", 0},
      {{"help", "--"}, "", "", 0},
      {{"help", "nope"}, "", "No help topic for 'nope'\n", 3},
      {{"nope"}, "", "No help topic for 'nope'\n", 3},
      {{"sub", "-h"}, Help("sub", HelpForm::kFromCommand), "", 0},
      {{"sub", "help"}, Help("sub", HelpForm::kFromCommand), "", 0},
      {{"sub", "h", "leaf"}, Help("sub leaf", HelpForm::kFromRoot), "", 0},
      {{"sub", "-h", "leaf"}, Help("sub leaf", HelpForm::kFromRoot), "", 0},
      {{"sub", "x", "--help"}, "", "No help topic for 'x'\n", 3},
      {{"sub", "leaf"}, Help("sub leaf", HelpForm::kFromCommand), "", 0},
  };
  for (const Case& c : cases) {
    std::string name = c.args.empty() ? "(none)" : c.args[0] + "...";
    EXPECT_EQ(RunWith(c.args), c.status) << name;
    EXPECT_EQ(out_.str(), c.out) << name;
    EXPECT_EQ(err_.str(), c.err) << name;
    EXPECT_EQ(log_, std::vector<std::string>{"before anon"}) << name;
  }
}

TEST_F(RunTest, UsageErrors) {
  // Each usage error is handed back, announced on the error stream and followed by the help of the
  // command whose parse failed. The help command got no help switch from PrepareTree, so `help -h`
  // is refused, and no help text follows.
  struct Case {
    std::vector<std::string> args;
    std::string help;
    std::string problem;
  } cases[] = {
      {{"--bogus"}, Help("", HelpForm::kMain), "flag provided but not defined: -bogus"},
      {{"---x"}, Help("", HelpForm::kMain), "bad flag syntax: ---x"},
      {{"sub", "--num", "x"}, Help("sub", HelpForm::kFromRoot),
       R"(invalid value "x" for flag -num: parse error)"},
      {{"sub", "--version"}, Help("sub", HelpForm::kFromRoot),
       "flag provided but not defined: -version"},
      {{"sub", "leaf", "-f"}, Help("sub leaf", HelpForm::kFromRoot),
       "flag needs an argument: -f"},
      // The help command shows no help after its usage errors.
      {{"help", "-h"}, "", "flag: help requested"},
      {{"help", "--bogus"}, "", "flag provided but not defined: -bogus"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RunWith(c.args), -1) << c.problem;
    EXPECT_EQ(handed_back_, c.problem);
    EXPECT_EQ(err_.str(), "Incorrect Usage: " + c.problem + "\n\n");
    EXPECT_EQ(out_.str(), c.help) << c.problem;
  }
}

TEST_F(RunTest, ActionSeesItsPartOfTheCommandLine) {
  // Arguments after "--", "-n y" included, stay positional for sub. Sub reads name at its own
  // level, so the root's `-n x` leaves it anon.
  EXPECT_EQ(RunWith({"-n", "x", "sub", "a", "-f", "obj", "b", "--", "-n", "y"}), 0);
  EXPECT_EQ(log_, (std::vector<std::string>{"before x", "sub format=obj name=anon a b -- -n y"}));
  EXPECT_EQ(out_.str(), "out from sub\n");
  // A later run starts from a clean state.
  EXPECT_EQ(RunWith({"s", "-n", "z"}), 0);
  EXPECT_EQ(log_, (std::vector<std::string>{"before anon", "sub format=stl name=z"}));
}

TEST_F(RunTest, ActionFailures) {
  // A status with a message prints it, an empty message prints nothing, and a plain failure is
  // handed back unwritten.
  action_result_ = quarrix::Fail(ExitError("boom", 7));
  EXPECT_EQ(RunWith({"sub"}), 7);
  EXPECT_EQ(err_.str(), "boom\n");

  action_result_ = quarrix::Fail(ExitError("", 2));
  EXPECT_EQ(RunWith({"sub"}), 2);
  EXPECT_EQ(err_.str(), "");

  action_result_ = quarrix::Fail("plain");
  EXPECT_EQ(RunWith({"sub"}), -1);
  EXPECT_EQ(handed_back_, "plain");
  EXPECT_EQ(err_.str(), "");
}

}  // namespace
}  // namespace cli
