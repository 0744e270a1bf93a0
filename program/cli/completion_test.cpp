/*
 * Runs the generated bash script in a real bash process over a list of command lines and compares
 * the sorted replies to each one with what the parser would accept, and checks that names which
 * are not plain words make CompletionScript fail for each shell. The tree is TestTree plus a "get"
 * command added here.
 */
#include "cli/completion.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

#include <gtest/gtest.h>

#include "cli/test_tree.h"

namespace cli {
namespace {

// The test tree with a flag whose value is a directory and a command that
// takes an argument.
Command CompletionTree() {
  // "get" takes an argument and has a flag whose value is a directory, which covers both the empty
  // argument position and directory completion.
  Command app = TestTree();
  Command get("get");
  get.SetArgsUsage("<id>").AddFlag(
      TextFlag("into", {"d"}, "", "where to").CompletingWith(ValueCompletion::kDirectories));
  app.AddCommand(std::move(get));
  return app;
}

// Runs `lines` through the bash script of the completion tree in a
// non-interactive bash: each line's words, as bash hands them over, and
// the replies to its last word, sorted, one line each.
std::string BashReplies(const std::string& lines) {
  // mkdtemp fills in the X's in place, so the template must be a writable array.
  char dir[] = "/tmp/qx-completion-XXXXXX";
  if (mkdtemp(dir) == nullptr) return "no scratch directory";
  std::string base = dir;
  Command app = CompletionTree();
  auto script = CompletionScript(app, "app", Shell::kBash);
  if (!script) return script.error().message();
  std::ofstream(base + "/app") << *script;
  std::ofstream(base + "/lines") << lines;
  // The scratch directory holds one directory and one file, so directory completion has exactly
  // "outdir". A line ending in a space gets an empty last word, which stands for starting a new
  // word; each output line is the replies joined by spaces, or empty.
  std::ofstream(base + "/run") << R"sh(
    cd "$1" && mkdir -p outdir && touch outfile && source ./app || exit 1
    while IFS= read -r line; do
      read -ra COMP_WORDS <<<"$line"
      [[ $line == *" " ]] && COMP_WORDS+=("")
      COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
      COMPREPLY=()
      _app
      printf '%s\n' "$(printf '%s\n' "${COMPREPLY[@]}" | LC_ALL=C sort | paste -sd' ')"
    done <lines
  )sh";
  std::string out;
  // Stderr is merged, so any bash error lands in the output and fails the comparison.
  if (FILE* p = popen(("bash " + base + "/run " + base + " 2>&1").c_str(), "r")) {
    char buf[512];
    while (size_t n = fread(buf, 1, sizeof buf, p)) out.append(buf, n);
    pclose(p);
  }
  std::filesystem::remove_all(base);
  return out;
}

TEST(CompletionTest, BashOffersWhatTheParserAccepts) {
  struct Case {
    const char* line;
    const char* replies;
  };
  // "app --name sub " offers top-level commands because sub is --name's value; "app --name=x sub "
  // reaches sub and offers leaf.
  const Case cases[] = {
      {"app ", "get h help other s sub"},
      {"app s", "s sub"},
      {"app -", "--count --help --name --quiet --version -c -h -n -q -v"},
      {"app sub --", "--count --format --help --name --num --on --ratio --size --tags"},
      {"app s leaf -",
       "--count --format --help --name --num --on --ratio --size --tags -c -f -h -n -o -r -s -t"},
      {"app other --c", "--count"},
      {"app --name sub ", "get h help other s sub"},
      {"app --name=x sub ", "leaf"},
      {"app -n x s ", "leaf"},
      {"app sub --format ", ""},
      {"app get ", ""},
      {"app get --into ", "outdir"},
      {"app get -d = ", "outdir"},
      {"app help ", "get h help other s sub"},
      {"app other ", "h help"},
      {"app sub -- ", ""},
      {"app unknown ", ""},
  };
  // All lines run in one bash process, one expected output line per case.
  std::string lines, want;
  for (const Case& c : cases) {
    lines += std::string(c.line) + "\n";
    want += std::string(c.replies) + "\n";
  }
  EXPECT_EQ(BashReplies(lines), want);
}

TEST(CompletionTest, NamesThatAreNoPlainWordsFail) {
  Command app = TestTree();
  // The space makes the program name fail for bash.
  EXPECT_FALSE(CompletionScript(app, "my app", Shell::kBash));
  Command spaced = TestTree();
  spaced.AddCommand(Command("two words"));
  auto script = CompletionScript(spaced, "app", Shell::kFish);
  ASSERT_FALSE(script);
  EXPECT_EQ(script.error().message(), "command name 'two words' cannot be completed");
  Command quoted = TestTree();
  // The quote makes the flag name fail for zsh.
  quoted.AddFlag(SwitchFlag("it's", {}, "a quote"));
  EXPECT_FALSE(CompletionScript(quoted, "app", Shell::kZsh));
  Command fine = TestTree();
  EXPECT_TRUE(CompletionScript(fine, "app", Shell::kZsh));
}

}  // namespace
}  // namespace cli
