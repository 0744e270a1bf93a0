// Runs the program's real command tree over any argument vector: the input
// split at NUL bytes gives the arguments after the program's name. The
// before-hook and the actions do what the real ones do up to the network:
// the export action reads every flag and builds and encodes the request,
// the info action reads its argument; nothing is sent and nothing written.
//
// Beyond the sanitizers' findings it traps when the run's outcome and what
// it said disagree: a usage error is announced on the error stream, a help
// topic that names nothing ends with status 3 and says so, a run that ends
// with 0 says nothing on the error stream, and no other status appears.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "cli/exit_status.h"
#include "cli/run.h"
#include "qrx/app.h"
#include "qrx/export_flags.h"

namespace {

std::vector<std::string> Argv(std::string_view data) {
  std::vector<std::string> argv{"qrx"};
  for (;;) {
    size_t nul = data.find('\0');
    argv.emplace_back(data.substr(0, nul));
    if (nul == std::string_view::npos) break;
    data.remove_prefix(nul + 1);
  }
  return argv;
}

// Every flag the command accepts, read the way its kind is read.
void ReadFlags(const cli::Command& cmd) {
  for (const cli::Flag* f : cmd.AcceptedFlags()) {
    switch (f->kind()) {
      case cli::FlagKind::kText: (void)cmd.String(f->name); break;
      case cli::FlagKind::kSwitch: (void)cmd.Bool(f->name); break;
      case cli::FlagKind::kInt64: (void)cmd.Int64(f->name); break;
      case cli::FlagKind::kFloat64: (void)cmd.Float64(f->name); break;
      case cli::FlagKind::kFloat64List: (void)cmd.Float64Slice(f->name); break;
      case cli::FlagKind::kTextList: (void)cmd.StringSlice(f->name); break;
    }
    (void)cmd.IsSet(f->name);
  }
}

quarrix::Status Export(const quarrix::Context&, cli::Command& cmd) {
  ReadFlags(cmd);
  auto cfg = qrx::simpleJobConfigFromCmd(cmd);
  if (!cfg) return quarrix::Fail(cli::ExitError(cfg.error().message(), 1));
  (void)cfg->IsValid();
  auto body = cfg->MarshalJSON();
  if (!body) return quarrix::Fail(cli::ExitError(body.error().message(), 1));
  return quarrix::Ok();
}

quarrix::Status Info(const quarrix::Context&, cli::Command& cmd) {
  ReadFlags(cmd);
  if (cmd.Args().empty()) return quarrix::Fail(cli::ExitError("missing export job id", 1));
  return quarrix::Ok();
}

bool StartsWith(const std::string& s, std::string_view prefix) {
  return s.compare(0, prefix.size(), prefix) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  std::vector<std::string> argv =
      Argv(std::string_view(reinterpret_cast<const char*>(bytes), size));
  qrx::Program program;
  cli::Command app = qrx::NewCliApp(program);
  app.SetBefore([](const quarrix::Context&, cli::Command& root) -> quarrix::Status {
    (void)root.String("api-token");
    return quarrix::Ok();
  });
  app.FindCommand("export")->SetAction(Export);
  app.FindCommand("info")->SetAction(Info);

  std::ostringstream out, err;
  auto status = cli::Run(app, argv, quarrix::Context::Background(), cli::Streams{&out, &err});
  const std::string said = err.str();
  if (!status) {
    if (!StartsWith(said, "Incorrect Usage: " + status.error().message() + "\n\n")) {
      __builtin_trap();
    }
    return 0;
  }
  switch (*status) {
    case 0:
      if (!said.empty()) __builtin_trap();
      break;
    case 1:
      if (said.empty() || said.back() != '\n') __builtin_trap();
      break;
    case 3:
      if (!StartsWith(said, "No help topic for '")) __builtin_trap();
      break;
    default:
      __builtin_trap();
  }
  return 0;
}
