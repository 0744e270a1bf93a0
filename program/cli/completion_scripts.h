// The fixed parts of the completion scripts: for each shell, the function
// that reads the command line and offers what fits, around the lookup
// functions generated from a tree (`data`). `fn` is the prefix of every
// function name, `program` the command completed.
#ifndef QX_CLI_COMPLETION_SCRIPTS_H_
#define QX_CLI_COMPLETION_SCRIPTS_H_

#include <string>
#include <string_view>

namespace cli {

std::string BashScript(std::string_view fn, std::string_view program, std::string_view data);
std::string ZshScript(std::string_view fn, std::string_view program, std::string_view data);
std::string FishScript(std::string_view fn, std::string_view program, std::string_view data);

// `text` as one single-quoted word of fish.
std::string FishQuote(std::string_view text);

}  // namespace cli

#endif  // QX_CLI_COMPLETION_SCRIPTS_H_
