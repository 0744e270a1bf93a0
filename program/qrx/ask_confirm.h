// The yes/no question asked before a priced result is downloaded.
#ifndef QX_QRX_ASK_CONFIRM_H_
#define QX_QRX_ASK_CONFIRM_H_

#include <iosfwd>
#include <string_view>

namespace qrx {

// Prints "<question> [y/n]: " and reads one word from the rest of the
// line: yes only for "y" or "Y".
bool askConfirm(std::string_view question, std::istream& in, std::ostream& out);

}  // namespace qrx

#endif  // QX_QRX_ASK_CONFIRM_H_
