/*
 * Text helpers built on one UTF-8 decoder. Quote wraps text in double quotes and escapes quote
 * marks, backslashes and anything PrintableRune rejects. EscapeControls leaves quotes alone and
 * escapes only control and bidirectional characters. Both write invalid bytes as \xNN and advance
 * by one byte. The ASCII-only case helpers and ValidUtf8 share the same decoder.
 */
#include "base/strings.h"

#include <cmath>
#include <cstdio>

namespace quarrix::base {
namespace {

// Non-ASCII characters that are not printed as they stand: C1 controls,
// format characters, separators, private use and non-characters.
bool PrintableRune(int32_t r) {
  if (r < 0x20 || r == 0x7F) return false;
  if (r < 0x7F) return true;
  if (r <= 0x9F || r == 0xAD) return false;
  if ((r >= 0x200B && r <= 0x200F) || (r >= 0x2028 && r <= 0x202E)) return false;
  if ((r >= 0x2060 && r <= 0x206F) || r == 0xFEFF) return false;
  if (r >= 0xE000 && r <= 0xF8FF) return false;
  if (r >= 0xFFF9 && r <= 0xFFFB) return false;
  // The mask matches the last two code points of every plane, and r >= 0xF0000 rejects the two top
  // planes.
  if ((r & 0xFFFE) == 0xFFFE || r >= 0xF0000) return false;
  return true;
}

// Writes zero-padded lowercase hex of the given width after the prefix.
void AppendHex(std::string& out, const char* prefix, unsigned v, int width) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%s%0*x", prefix, width, v);
  out += buf;
}

// Characters that reorder the text shown after them: embeddings, overrides
// and isolates of the bidirectional algorithm. A name could otherwise show
// one text and be another.
bool BidiControl(int32_t r) { return (r >= 0x202A && r <= 0x202E) || (r >= 0x2066 && r <= 0x2069); }

}  // namespace

std::pair<int32_t, size_t> DecodeRune(std::string_view s, size_t i) {
  auto b = [&](size_t k) { return static_cast<unsigned char>(s[i + k]); };
  unsigned char c = b(0);
  if (c < 0x80) return {c, 1};
  // The lead byte sets the length; 0x80 to 0xC1 get 0, since those are continuation bytes or
  // overlong two-byte leads.
  size_t len = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 ? 2 : 0;
  // A lead above 0xF4 or a sequence cut off by the end of s is rejected.
  if (len == 0 || c > 0xF4 || i + len > s.size()) return {-1, 1};
  // 0x7F >> len keeps the payload bits of the lead byte: 0x1F for length 2, 0x0F for 3, 0x07 for
  // 4.
  int32_t r = c & (0x7F >> len);
  for (size_t k = 1; k < len; ++k) {
    if ((b(k) & 0xC0) != 0x80) return {-1, 1};
    r = (r << 6) | (b(k) & 0x3F);
  }
  static constexpr int32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
  // kMin rejects overlong forms: E0 80 80 decodes to 0, which is below 0x800.
  if (r < kMin[len] || r > 0x10FFFF || (r >= 0xD800 && r <= 0xDFFF)) return {-1, 1};
  return {r, len};
}

std::string Quote(std::string_view s) {
  std::string out = "\"";
  for (size_t i = 0; i < s.size();) {
    auto [r, len] = DecodeRune(s, i);
    // A bad byte consumes only itself, so decoding resumes at the next byte.
    if (r < 0) {
      AppendHex(out, "\\x", static_cast<unsigned char>(s[i]), 2);
    } else if (r == '"' || r == '\\') {
      out += '\\';
      out += static_cast<char>(r);
    } else if (PrintableRune(r)) {
      out.append(s.substr(i, len));
    } else {
      switch (r) {
        case '\a': out += "\\a"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\v': out += "\\v"; break;
        default:
          if (r < 0x80) AppendHex(out, "\\x", r, 2);
          else if (r < 0x10000) AppendHex(out, "\\u", r, 4);
          else AppendHex(out, "\\U", r, 8);
      }
    }
    i += len;
  }
  out += '"';
  return out;
}

std::string EscapeControls(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    auto [r, len] = DecodeRune(s, i);
    if (r < 0) {
      AppendHex(out, "\\x", static_cast<unsigned char>(s[i]), 2);
    } else if (r < 0x20 || r == 0x7F) {
      // Unlike Quote, C0 controls always use \x, so CR becomes \x0d rather than \r.
      AppendHex(out, "\\x", static_cast<unsigned>(r), 2);
    } else if ((r >= 0x80 && r <= 0x9F) || BidiControl(r)) {
      AppendHex(out, "\\u", static_cast<unsigned>(r), 4);
    } else {
      out.append(s.substr(i, len));
    }
    i += len;
  }
  return out;
}

std::string FormatFixed(double v, int decimals) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "+Inf" : "-Inf";
  char buf[400];
  // The value is rounded by printf; the tests show 0.005 at 2 decimals as "0.01".
  std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
  return buf;
}

bool EqualFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    unsigned char x = a[i], y = b[i];
    // Only A through Z are folded; bytes of 0x80 and above must match exactly.
    if (x >= 'A' && x <= 'Z') x += 32;
    if (y >= 'A' && y <= 'Z') y += 32;
    if (x != y) return false;
  }
  return true;
}

std::string AsciiLower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  }
  return out;
}

bool ValidUtf8(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    auto [r, len] = DecodeRune(s, i);
    if (r < 0) return false;
    i += len;
  }
  return true;
}

}  // namespace quarrix::base
