// What the user sees of qrx's command line: the help texts against golden
// files, and whole runs of the built program (standard output, standard
// error, exit status) with and without a token in the environment.

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli/run.h"
#include "qrx/app.h"
#include "qrx/run_program.h"

namespace {

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// A golden help text; the files name the service domain @DOMAIN@ since the
// build chooses it.
std::string Golden(const std::string& name) {
  std::string text = ReadFile(std::string(QX_TESTDATA_DIR) + "/" + name);
  EXPECT_FALSE(text.empty()) << name;
  const std::string marker = "@DOMAIN@";
  for (size_t at; (at = text.find(marker)) != std::string::npos;) {
    text.replace(at, marker.size(), QX_SERVICE_DOMAIN);
  }
  return text;
}

struct Result {
  std::string out, err;
  int status = -1;
};

// Runs qrx with `args` and exactly the environment `env`.
Result RunQrx(const std::vector<std::string>& args, const std::vector<std::string>& env) {
  auto run = qrx::testing::RunQrx({args, env});
  return {run.out, run.err, run.status};
}

const std::vector<std::string> kNoToken = {};
const std::vector<std::string> kToken = {"QUARRIX_API_TOKEN=secret"};

const char kMissingToken[] =
    "missing api token, set it with --api-token or QUARRIX_API_TOKEN environment variable\n";

struct Row {
  std::vector<std::string> args;
  const std::vector<std::string>* env;
  std::string out, err;
  int status;
};

std::string Show(const Row& row) {
  std::string s = "qrx";
  for (const std::string& a : row.args) s += " '" + a + "'";
  return s + (row.env == &kToken ? " (token)" : " (no token)");
}

void Check(const std::vector<Row>& rows) {
  for (const Row& row : rows) {
    Result r = RunQrx(row.args, *row.env);
    EXPECT_EQ(r.status, row.status) << Show(row);
    EXPECT_EQ(r.out, row.out) << Show(row);
    EXPECT_EQ(r.err, row.err) << Show(row);
  }
}

// A usage error: the line and an empty one on standard error, the help and
// then the problem once more on standard output.
Row Usage(std::vector<std::string> args, const std::vector<std::string>* env,
          const std::string& help, const std::string& problem) {
  return Row{std::move(args), env, help + problem + "\n",
             "Incorrect Usage: " + problem + "\n\n", 1};
}

TEST(QrxHelpTest, HelpAndVersionNeedNoToken) {
  const std::string main = Golden("main_help.txt");
  Check({
      {{"--help"}, &kNoToken, main, "", 0},
      {{"-h"}, &kNoToken, main, "", 0},
      {{"--version"}, &kNoToken, "Quarrix CLI version 0.1.4\n", "", 0},
      {{"-v"}, &kNoToken, "Quarrix CLI version 0.1.4\n", "", 0},
      {{"-h", "export"}, &kNoToken, Golden("export_help_from_root.txt"), "", 0},
      {{"--help", "info"}, &kNoToken, Golden("info_help_from_root.txt"), "", 0},
      {{"-h", "foo"}, &kNoToken, "", "No help topic for 'foo'\n", 3},
      {{"-t", "secret", "export", "-h"}, &kNoToken, Golden("export_help_from_command.txt"),
       "", 0},
  });
}

TEST(QrxHelpTest, HelpPastTheBeforeHook) {
  const std::string main = Golden("main_help.txt");
  const std::string export_cmd = Golden("export_help_from_command.txt");
  const std::string info_cmd = Golden("info_help_from_command.txt");
  Check({
      {{}, &kToken, main, "", 0},
      {{"help"}, &kToken, main, "", 0},
      {{"help", "export"}, &kToken, Golden("export_help_from_root.txt"), "", 0},
      {{"h", "info"}, &kToken, Golden("info_help_from_root.txt"), "", 0},
      {{"help", "--"}, &kToken, "", "", 0},
      {{"export", "-h"}, &kToken, export_cmd, "", 0},
      {{"export", "--help"}, &kToken, export_cmd, "", 0},
      {{"export", "help"}, &kToken, export_cmd, "", 0},
      {{"info", "help"}, &kToken, info_cmd, "", 0},
      {{"info", "h"}, &kToken, info_cmd, "", 0},
      {{"info", "abc", "--help"}, &kToken, "", "No help topic for 'abc'\n", 3},
      {{"foo"}, &kToken, "", "No help topic for 'foo'\n", 3},
      {{"help", "foo"}, &kToken, "", "No help topic for 'foo'\n", 3},
  });
}

TEST(QrxHelpTest, UsageErrors) {
  const std::string main = Golden("main_help.txt");
  const std::string export_root = Golden("export_help_from_root.txt");
  Check({
      Usage({"--bogus"}, &kNoToken, main, "flag provided but not defined: -bogus"),
      Usage({"--bogus"}, &kToken, main, "flag provided but not defined: -bogus"),
      Usage({"---x"}, &kNoToken, main, "bad flag syntax: ---x"),
      Usage({"--api-token"}, &kNoToken, main, "flag needs an argument: -api-token"),
      Usage({"export", "--version"}, &kToken, export_root,
            "flag provided but not defined: -version"),
      Usage({"export", "--format"}, &kToken, export_root, "flag needs an argument: -format"),
      Usage({"export", "--srs-epsg", "4.5"}, &kToken, export_root,
            "invalid value \"4.5\" for flag -srs-epsg: parse error"),
      Usage({"export", "--skip-confirm=maybe"}, &kToken, export_root,
            "invalid boolean value \"maybe\" for -skip-confirm: parse error"),
      Usage({"info", "x", "--bogus"}, &kToken, Golden("info_help_from_root.txt"),
            "flag provided but not defined: -bogus"),
      // The help command has no help flag and shows no help after the error.
      Usage({"help", "-h"}, &kToken, "", "flag: help requested"),
  });
}

// These rows need the real before-hook: the token comes from the root's
// part of the command line, else from the environment, and must not be
// empty.
TEST(QrxHelpTest, TokenIsNeededPastHelpAndVersion) {
  Check({
      {{}, &kNoToken, kMissingToken, "", 1},
      {{"help"}, &kNoToken, kMissingToken, "", 1},
      {{"export", "--help"}, &kNoToken, kMissingToken, "", 1},
      {{"foo"}, &kNoToken, kMissingToken, "", 1},
      {{"info", "x"}, &kNoToken, kMissingToken, "", 1},
      {{"--api-token=", "info", "x"}, &kToken, kMissingToken, "", 1},
      {{"--api-token", "", "info", "x"}, &kToken, kMissingToken, "", 1},
      // A token after the command name is accepted but not used.
      {{"info", "x", "--api-token", "secret"}, &kNoToken, kMissingToken, "", 1},
  });
}

// The flags of export, read the way its action reads them.
TEST(QrxTreeTest, ExportFlagsParseByKind) {
  qrx::Program program;
  cli::Command app = qrx::NewCliApp(program);
  cli::Command* exp = app.FindCommand("export");
  ASSERT_NE(exp, nullptr);
  app.SetBefore([](const quarrix::Context&, cli::Command&) -> quarrix::Status { return quarrix::Ok(); });
  std::vector<std::string> got;
  exp->SetAction([&](const quarrix::Context&, cli::Command& cmd) -> quarrix::Status {
    std::ostringstream s;
    s << cmd.Float64Slice("bbox").size() << " " << cmd.String("format") << " "
      << cmd.Float64Slice("size").size() << " " << cmd.StringSlice("include").size() << " "
      << cmd.Bool("skip-confirm") << " " << cmd.Int64("srs-epsg") << " "
      << cmd.Float64("target-size-x") << " " << cmd.String("terrain-texture") << " "
      << cmd.String("api-token") << " " << cmd.Args().size();
    got.push_back(s.str());
    return quarrix::Ok();
  });
  std::ostringstream out, err;
  auto run = [&](std::vector<std::string> args) {
    args.insert(args.begin(), "qrx");
    auto r = cli::Run(app, args, quarrix::Context::Background(), cli::Streams{&out, &err});
    ASSERT_TRUE(r.has_value()) << r.error().message();
    EXPECT_EQ(*r, 0);
  };
  run({"export"});
  run({"-t", "a", "export", "--bb", "1,2,3,4", "-f", "obj", "-s", "300", "-i",
       "buildings", "--srs", "010", "--skip-confirm", "false", "--tsx", "1.5", "--tt",
       "true", "--api-token", "b"});
  EXPECT_EQ(got, (std::vector<std::string>{"0 stl 2 2 0 0 0   0", "4 obj 1 1 1 8 1.5 true b 1"}));
  EXPECT_EQ(err.str(), "");
}

}  // namespace
