#include "qrx/ask_confirm.h"

#include <cctype>
#include <istream>
#include <ostream>
#include <string>

namespace qrx {

bool askConfirm(std::string_view question, std::istream& in, std::ostream& out) {
  out << question << " [y/n]: ";
  out.flush();
  std::string word;
  int ch;
  // White space before the word, but not the line end, is skipped.
  while ((ch = in.get()) != std::char_traits<char>::eof() && ch != '\n' && std::isspace(ch)) {
  }
  while (ch != std::char_traits<char>::eof() && !std::isspace(ch)) {
    word += static_cast<char>(ch);
    ch = in.get();
  }
  return word == "y" || word == "Y";
}

}  // namespace qrx
