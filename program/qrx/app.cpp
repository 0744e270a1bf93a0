/*
 * Builds the qrx command tree around one Program. The root carries the token flag and a
 * before-hook that builds program.c from program.settings. The export and info commands carry
 * actions that use that client. Every lambda captures program by reference, so the tree reads the
 * Program as it is when a run reaches them, not as it was at build time.
 */
#include "qrx/app.h"

#include <string>

#include "qrx/actions.h"

namespace qrx {
namespace {

// The domain comes from the build, so that the help names the service the
// binary was built for.
constexpr char kDomain[] = QX_SERVICE_DOMAIN;

// Describes the flags of export with their defaults and short aliases, plus directory and file
// completion for output and output-file. The action hands the parsed command to exportAction
// together with the client and the settings.
cli::Command ExportCommand(Program& program) {
  cli::Command cmd("export");
  cmd.SetDescription(
         "create a new export job and download the result, the export can be "
         "defined by a bbox, center point or address")
      .AddFlag(cli::Float64ListFlag("bbox", {"bb"}, {},
                                    "bbox in the format lonMin,latMin,lonMax,latMax"))
      .AddFlag(cli::Float64ListFlag("center", {"c"}, {},
                                    "lng,lat of the center, combine with --size"))
      .AddFlag(cli::TextFlag("address", {"a"}, "", "address of the center, combine with --size"))
      .AddFlag(cli::TextFlag("format", {"f"}, "stl", "export format"))
      .AddFlag(cli::Float64ListFlag(
          "size", {"s"}, {500, 500},
          "size of the export in meters (width, height), only used when exporting "
          "from a center point or address"))
      .AddFlag(cli::TextListFlag(
          "include", {"i"}, {"buildings", "terrain"},
          "include additional data in the export, can be buildings, terrain"))
      .AddFlag(cli::SwitchFlag("separate-files", {"sf"}, "export each building as a separate file"))
      .AddFlag(cli::TextFlag("terrain-texture", {"tt"}, "", "export terrain texture"))
      .AddFlag(cli::SwitchFlag("translate-to-origin", {"to"}, "translate the model to the origin"))
      .AddFlag(cli::Int64Flag("srs-epsg", {"srs"}, 0, "set the srs epsg code"))
      .AddFlag(cli::SwitchFlag(
          "scale-z", {"sz"},
          "scale the z axis to match the keep the aspect ratio of the terrain in epsg 3857"))
      .AddFlag(cli::Float64Flag(
          "target-size-x", {"tsx"}, 0,
          "size of the file in x direction in target format units, mm for STL"))
      .AddFlag(cli::Float64Flag(
          "target-size-y", {"tsy"}, 0,
          "size of the file in y direction in target format units, mm for STL"))
      .AddFlag(cli::Float64Flag(
          "base-height", {"b"}, 0,
          "height of the base at deepest point of the terrain in target format units, "
          "mm for STL. Set to -1 for no base. Default is 10"))
      .AddFlag(cli::Float64Flag(
          "terrain-compression", {"tc"}, 0,
          "terrain compression level, between 0.1 and 1 (maximum compression), default "
          "is 0.3. Do not change for most use cases"))
      .AddFlag(cli::TextFlag("output", {"o"}, "",
                             "output directory, will be created if it does not exist")
                   .CompletingWith(cli::ValueCompletion::kDirectories))
      .AddFlag(cli::TextFlag("output-file", {"of"}, "",
                             "set to only save the main file with the given name")
                   .CompletingWith(cli::ValueCompletion::kFiles))
      .AddFlag(cli::SwitchFlag("skip-confirm", {}, "skips asking for payment confirmation"))
      .SetAction([&program](const quarrix::Context& ctx, cli::Command& cmd) {
        // Run calls the root's hook before descending into export and returns on its failure, so
        // this line runs only after initialize has returned success.
        return exportAction(ctx, cmd, *program.c, program.settings);
      });
  return cmd;
}

// Info takes the job id as a positional argument and has no flags beyond those PrepareTree adds.
cli::Command InfoCommand(Program& program) {
  cli::Command cmd("info");
  cmd.SetDescription(
         "get information about an export job, requires the export job id as argument")
      .SetArgsUsage("<export-job-id>")
      .SetAction([&program](const quarrix::Context& ctx, cli::Command& cmd) {
        // Like export, this relies on the root's hook having run first; info needs no settings.
        return infoAction(ctx, cmd, *program.c);
      });
  return cmd;
}

}  // namespace

cli::Command NewCliApp(Program& program) {
  cli::Command root("Quarrix CLI");
  // A non-empty version makes PrepareTree add the root's --version switch.
  root.SetVersion(QX_PROGRAM_VERSION)
      .SetDescription(std::string("qrx is a cli tool for using services provided by ") + kDomain)
      .AddFlag(cli::TextFlag("api-token", {"t"}, "", std::string("API token for ") + kDomain))
      // The actions run only once the hook has built the client.
      .SetBefore([&program](const quarrix::Context& ctx, cli::Command& root) {
        // Fills program.c for the actions. The hook is handed the root, whose own flags include
        // --api-token.
        return initialize(ctx, root, program.settings, program.c);
      })
      .AddCommand(ExportCommand(program))
      .AddCommand(InfoCommand(program));
  // Help switches and help commands are added later, when Run calls PrepareTree.
  return root;
}

}  // namespace qrx
