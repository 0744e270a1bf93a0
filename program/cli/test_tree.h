// A small tree that exercises every kind of flag, inheritance, shadowing
// and nested commands, shared by the layer's tests.
#ifndef QX_CLI_TEST_TREE_H_
#define QX_CLI_TEST_TREE_H_

#include "cli/command.h"
#include "cli/run.h"

namespace cli {

// app (version 1.2, globals name/n and count/c, a local switch)
//   sub, s: a flag of every kind; below it the command leaf
//   other: redefines count as a number
inline Command TestTree() {
  Flag quiet = SwitchFlag("quiet", {"q"}, "say less");
  quiet.local = true;
  Command leaf("leaf");
  leaf.SetUsage("the deepest command");
  Command sub("sub");
  sub.SetAliases({"s"})
      .SetUsage("does things")
      .SetDescription("sub does all the things")
      .SetArgsUsage("<thing>")
      .AddFlag(TextFlag("format", {"f"}, "stl", "the format"))
      .AddFlag(SwitchFlag("on", {"o"}, "turn it on"))
      .AddFlag(Int64Flag("num", {}, 0, "a number"))
      .AddFlag(Float64Flag("ratio", {"r"}, 0.25, "a ratio"))
      .AddFlag(Float64ListFlag("size", {"s"}, {500, 500}, "the size"))
      .AddFlag(TextListFlag("tags", {"t"}, {"a", "b"}, "the tags"))
      .AddCommand(std::move(leaf));
  Command other("other");
  other.AddFlag(Float64Flag("count", {}, 0, "count as a number"));
  Command app("app");
  app.SetVersion("1.2")
      .SetDescription("app is a test")
      .AddFlag(TextFlag("name", {"n"}, "anon", "who runs it"))
      .AddFlag(Int64Flag("count", {"c"}, 1, "how many"))
      .AddFlag(std::move(quiet))
      .AddCommand(std::move(sub))
      .AddCommand(std::move(other));
  PrepareTree(app);
  return app;
}

}  // namespace cli

#endif  // QX_CLI_TEST_TREE_H_
