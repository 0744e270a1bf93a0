// qrx_completion: writes the shell completion scripts of qrx into a
// directory at build time, from the command tree the program runs:
// <dir>/qrx (bash), <dir>/_qrx (zsh) and <dir>/qrx.fish.
#include <cstdio>
#include <fstream>
#include <string>

#include "cli/completion.h"
#include "qrx/app.h"

namespace {

bool Write(const std::string& path, cli::Shell shell) {
  qrx::Program program;  // no action runs: nothing is read or built
  cli::Command app = qrx::NewCliApp(program);
  auto script = cli::CompletionScript(app, "qrx", shell);
  if (!script) {
    std::fprintf(stderr, "qrx_completion: %s\n", script.error().message().c_str());
    return false;
  }
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << *script;
  out.close();
  if (!out) {
    std::fprintf(stderr, "qrx_completion: cannot write %s\n", path.c_str());
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: qrx_completion <directory>\n");
    return 2;
  }
  std::string dir = argv[1];
  bool ok = Write(dir + "/qrx", cli::Shell::kBash) && Write(dir + "/_qrx", cli::Shell::kZsh) &&
            Write(dir + "/qrx.fish", cli::Shell::kFish);
  return ok ? 0 : 1;
}
