// Text helpers shared by the layers: quoting and number layouts that the
// program's messages fix to the byte.
#ifndef QX_BASE_STRINGS_H_
#define QX_BASE_STRINGS_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

namespace quarrix::base {

// `s` in double quotes, with backslash escapes for quote marks, backslashes,
// control characters, invalid UTF-8 bytes (\xNN) and non-printable
// characters (\uNNNN); printable characters, non-ASCII ones included, stay
// as they are. This is the "%q" of the program's messages.
std::string Quote(std::string_view s);

// `v` in fixed-point notation with `decimals` digits after the point, as
// "%f" (six) or "%.2f" (two) print it. NaN and infinities print as NaN, +Inf
// and -Inf.
std::string FormatFixed(double v, int decimals);

// `s` with its control characters (C0, DEL, C1, the bidirectional
// embeddings, overrides and isolates) and invalid UTF-8 bytes written as
// \xNN or \uNNNN, everything else as it stands: text from a remote party,
// made safe to show on a terminal, where such bytes could move the cursor,
// clear the screen, retitle the window or show text in another order.
std::string EscapeControls(std::string_view s);

// ASCII case-insensitive comparison.
bool EqualFold(std::string_view a, std::string_view b);

// `s` with its ASCII letters lowered.
std::string AsciiLower(std::string_view s);

// Decodes the UTF-8 sequence at s[i]: the code point and its length, or
// -1 and length 1 for a byte that does not start a well-formed sequence
// (overlong forms, surrogates and values above U+10FFFF included).
// REQUIRES: i < s.size().
std::pair<int32_t, size_t> DecodeRune(std::string_view s, size_t i);

// Whether `s` is well-formed UTF-8.
bool ValidUtf8(std::string_view s);

}  // namespace quarrix::base

#endif  // QX_BASE_STRINGS_H_
