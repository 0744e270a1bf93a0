/*
 * Reading parsed flags, navigating the tree and routing output for a command tree. A command is
 * built with chained setters; AddCommand moves each child to the heap and points it back at its
 * parent, so FullName, AcceptedFlags and Out/Err can walk upward. During a run each command keeps
 * only the flags given on its own part of the command line in given_, keyed by long name. The
 * typed getters go through LookupFlag and Value, so an alias, an inherited flag and an unset flag
 * all resolve the same way.
 */
#include "cli/command.h"

#include <iostream>
#include <utility>


namespace cli {
namespace {

// Gives the held T, or T{} when `v` is null or holds another kind; so Int64 on a string flag reads
// 0.
template <class T>
T Read(const FlagValue* v) {
  if (v != nullptr) {
    if (const T* t = std::get_if<T>(v)) return *t;
  }
  return T{};
}

}  // namespace

Streams StandardStreams() { return Streams{&std::cout, &std::cerr}; }

Command::Command(std::string name) : name_(std::move(name)) {}

// Members are default-built first, then filled in by the move assignment, which also re-points the
// children.
Command::Command(Command&& other) noexcept { *this = std::move(other); }

Command& Command::operator=(Command&& other) noexcept {
  name_ = std::move(other.name_);
  aliases_ = std::move(other.aliases_);
  usage_ = std::move(other.usage_);
  description_ = std::move(other.description_);
  args_usage_ = std::move(other.args_usage_);
  version_ = std::move(other.version_);
  flags_ = std::move(other.flags_);
  commands_ = std::move(other.commands_);
  before_ = std::move(other.before_);
  action_ = std::move(other.action_);
  // The moved command keeps its own parent link; only its children need re-pointing.
  parent_ = other.parent_;
  is_help_command_ = other.is_help_command_;
  defaults_added_ = other.defaults_added_;
  streams_ = other.streams_;
  given_ = std::move(other.given_);
  args_ = std::move(other.args_);
  AdoptChildren();
  return *this;
}

Command::~Command() = default;

// The children point back at their parent, which has just moved.
void Command::AdoptChildren() {
  for (auto& c : commands_) c->parent_ = this;
}

Command& Command::SetAliases(std::vector<std::string> aliases) {
  aliases_ = std::move(aliases);
  return *this;
}

Command& Command::SetUsage(std::string one_line) {
  usage_ = std::move(one_line);
  return *this;
}

Command& Command::SetDescription(std::string text) {
  description_ = std::move(text);
  return *this;
}

Command& Command::SetArgsUsage(std::string text) {
  args_usage_ = std::move(text);
  return *this;
}

Command& Command::SetVersion(std::string version) {
  version_ = std::move(version);
  return *this;
}

Command& Command::AddFlag(Flag flag) {
  flags_.push_back(std::move(flag));
  return *this;
}

Command& Command::AddCommand(Command child) {
  // On the heap, the child's address stays fixed when commands_ grows. Moving it there has already
  // re-pointed its own children at the new object.
  commands_.push_back(std::make_unique<Command>(std::move(child)));
  commands_.back()->parent_ = this;
  return *this;
}

Command& Command::SetBefore(Action hook) {
  before_ = std::move(hook);
  return *this;
}

Command& Command::SetAction(Action action) {
  action_ = std::move(action);
  return *this;
}

bool Command::HasName(std::string_view name_or_alias) const {
  // Exact, case-sensitive comparison against the name and each alias.
  if (name_ == name_or_alias) return true;
  for (const std::string& a : aliases_) {
    if (a == name_or_alias) return true;
  }
  return false;
}

// Searches direct children only, in the order added; the first match wins.
Command* Command::FindCommand(std::string_view name_or_alias) const {
  for (const auto& c : commands_) {
    if (c->HasName(name_or_alias)) return c.get();
  }
  return nullptr;
}

// Recursive, root first: leaf under sub under app gives "app sub leaf".
std::string Command::FullName() const {
  if (parent_ == nullptr) return name_;
  return parent_->FullName() + " " + name_;
}

// The pointers point into the commands' flags_ vectors and stay valid only while no flag is added
// to those commands.
std::vector<const Flag*> Command::AcceptedFlags() const {
  std::vector<const Flag*> out;
  for (const Flag& f : flags_) out.push_back(&f);
  for (const Command* up = parent_; up != nullptr; up = up->parent_) {
    for (const Flag& f : up->flags_) {
      if (f.local) continue;
      bool shadowed = false;
      // Shadowing compares long names only, not aliases.
      for (const Flag* have : out) shadowed = shadowed || have->name == f.name;
      if (!shadowed) out.push_back(&f);
    }
  }
  return out;
}

const Flag* Command::LookupFlag(std::string_view name_or_alias) const {
  // Own flags come first, so an own flag wins over an ancestor flag with the same alias.
  for (const Flag* f : AcceptedFlags()) {
    if (f->HasName(name_or_alias)) return f;
  }
  return nullptr;
}

const FlagValue* Command::Value(std::string_view long_name) const {
  const Flag* f = LookupFlag(long_name);
  if (f == nullptr) return nullptr;
  // Keyed by long name, so an alias finds the same entry. Only this command's given_ is searched:
  // a flag given on the root's part reads as its default on a child.
  auto it = given_.find(f->name);
  return it != given_.end() ? &it->second.value : &f->default_value;
}

bool Command::IsSet(std::string_view long_name) const {
  const Flag* f = LookupFlag(long_name);
  return f != nullptr && given_.contains(f->name);
}

std::string Command::String(std::string_view n) const { return Read<std::string>(Value(n)); }
bool Command::Bool(std::string_view n) const { return Read<bool>(Value(n)); }
int64_t Command::Int64(std::string_view n) const { return Read<int64_t>(Value(n)); }
double Command::Float64(std::string_view n) const { return Read<double>(Value(n)); }

std::vector<double> Command::Float64Slice(std::string_view n) const {
  return Read<std::vector<double>>(Value(n));
}

std::vector<std::string> Command::StringSlice(std::string_view n) const {
  return Read<std::vector<std::string>>(Value(n));
}

std::optional<std::string> Command::Apply(const Flag& flag, std::string_view text) {
  auto it = given_.find(flag.name);
  bool first = it == given_.end();
  // The first occurrence starts from the default and later ones from the value built so far. The
  // test shows slices: "1" and then "2, 3" give {1,2,3}, with no default elements left.
  FlagValue value = first ? flag.default_value : it->second.value;
  // A parse failure returns before given_ is touched, so the earlier value stays.
  if (auto problem = ApplyOccurrence(text, first, value)) return problem;
  given_.insert_or_assign(flag.name, FlagState{std::move(value)});
  return std::nullopt;
}

quarrix::Status Command::Set(std::string_view long_name, std::string_view value) {
  const Flag* f = LookupFlag(long_name);
  // The message quotes the name as passed, alias included.
  if (f == nullptr) return quarrix::Fail("flag provided but not defined: -" + std::string(long_name));
  auto problem = Apply(*f, value);
  if (!problem) return quarrix::Ok();
  return quarrix::Fail(InvalidValueMessage(*f, long_name, value, *problem));
}

void Command::ResetParsedState() {
  // Clears this command only; its children keep their own state.
  given_.clear();
  args_.clear();
}

std::ostream& Command::Out() const {
  // Only the root's streams_ are used, since the runner sets them there.
  const Command* root = this;
  while (root->parent_ != nullptr) root = root->parent_;
  return *root->streams_.out;
}

std::ostream& Command::Err() const {
  const Command* root = this;
  while (root->parent_ != nullptr) root = root->parent_;
  return *root->streams_.err;
}

}  // namespace cli
