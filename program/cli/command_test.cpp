/*
 * Checks how a command reads its parsed state: defaults for unset flags, the zero value for
 * unknown names or mismatched kinds, a separate part of the command line for each command, Set
 * behaving like parsing, and parent links after the tree is moved. The fixture builds TestTree and
 * keeps a reference to its "sub" child.
 */
#include "cli/command.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli/parser.h"
#include "cli/test_tree.h"

namespace cli {
namespace {

class CommandTest : public ::testing::Test {
 protected:
  void Parse(Command& cmd, std::vector<std::string> args) {
    auto st = ParseCommandLine(cmd, args);
    ASSERT_TRUE(st.has_value()) << st.error().message();
  }
  Command app_ = TestTree();
  // Declared after app_, so it binds after the tree exists; the child sits on the heap, so the
  // reference stays valid.
  Command& sub_ = *app_.FindCommand("sub");
};

TEST_F(CommandTest, UnsetFlagsReadAsDefaults) {
  Parse(sub_, {});
  EXPECT_EQ(sub_.String("format"), "stl");
  EXPECT_FALSE(sub_.Bool("on"));
  EXPECT_EQ(sub_.Float64("ratio"), 0.25);
  EXPECT_EQ(sub_.Float64Slice("size"), (std::vector<double>{500, 500}));
  EXPECT_EQ(sub_.StringSlice("tags"), (std::vector<std::string>{"a", "b"}));
  EXPECT_FALSE(sub_.IsSet("format"));
  // Unknown names and mismatched kinds read as the zero value.
  EXPECT_EQ(sub_.String("nope"), "");
  // "format" holds a string, so reading it as Int64 gives 0.
  EXPECT_EQ(sub_.Int64("format"), 0);
  EXPECT_FALSE(sub_.IsSet("nope"));
}

TEST_F(CommandTest, EachCommandKeepsItsOwnPartOfTheCommandLine) {
  // Each call fills only the state of the command it is given.
  Parse(app_, {"-n", "root-part", "sub"});
  Parse(sub_, {"-c", "3"});
  EXPECT_TRUE(app_.IsSet("name"));  // set through its alias
  EXPECT_EQ(app_.String("name"), "root-part");
  EXPECT_FALSE(app_.IsSet("count"));
  EXPECT_EQ(app_.Int64("count"), 1);
  // The global flag read on sub: its own part of the line, else the default.
  EXPECT_FALSE(sub_.IsSet("name"));
  // "root-part" was given to app_, so sub reads the default.
  EXPECT_EQ(sub_.String("name"), "anon");
  EXPECT_TRUE(sub_.IsSet("count"));
  EXPECT_EQ(sub_.Int64("count"), 3);
  EXPECT_EQ(sub_.Int64("c"), 3);
}

TEST_F(CommandTest, SetParsesLikeTheCommandLine) {
  Parse(sub_, {});
  ASSERT_TRUE(sub_.Set("format", "obj").has_value());
  EXPECT_TRUE(sub_.IsSet("format"));
  EXPECT_EQ(sub_.String("format"), "obj");
  ASSERT_TRUE(sub_.Set("size", "1").has_value());
  // The first Set replaced the {500,500} default; this second occurrence appends to it.
  ASSERT_TRUE(sub_.Set("size", "2, 3").has_value());
  EXPECT_EQ(sub_.Float64Slice("size"), (std::vector<double>{1, 2, 3}));
  ASSERT_TRUE(sub_.Set("name", "x").has_value());  // inherited
  EXPECT_EQ(sub_.String("name"), "x");
  // Setting an inherited flag on sub leaves the root's state unchanged.
  EXPECT_EQ(app_.String("name"), "anon");

  auto bad = sub_.Set("num", "x");
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().message(), R"(invalid value "x" for flag -num: parse error)");
  auto unknown = sub_.Set("nope", "1");
  ASSERT_FALSE(unknown.has_value());
  EXPECT_EQ(unknown.error().message(), "flag provided but not defined: -nope");
}

TEST(CommandMoveTest, ChildrenFollowTheirParent) {
  // TestTree returns by value, so the tree is moved; leaf's parent chain must follow.
  Command moved = TestTree();
  Command& leaf = *moved.FindCommand("sub")->FindCommand("leaf");
  EXPECT_EQ(leaf.FullName(), "app sub leaf");
  EXPECT_NE(leaf.LookupFlag("name"), nullptr);
}

}  // namespace
}  // namespace cli
