#include "json/writer.h"

#include <charconv>
#include <cmath>
#include <cstdio>

#include "base/strings.h"

namespace quarrix::json {
namespace {

const char kHex[] = "0123456789abcdef";

void AppendEscape(std::string& out, unsigned code) {
  out += "\\u";
  for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(code >> shift) & 0xF];
}

// The two-character escape of `c`, if it has one; false otherwise.
bool AppendShortEscape(std::string& out, unsigned char c) {
  switch (c) {
    case '"': out += "\\\""; return true;
    case '\\': out += "\\\\"; return true;
    case '\b': out += "\\b"; return true;
    case '\f': out += "\\f"; return true;
    case '\n': out += "\\n"; return true;
    case '\r': out += "\\r"; return true;
    case '\t': out += "\\t"; return true;
    default: return false;
  }
}

// A number as std::to_chars writes it in scientific form, taken apart:
// |v| = d.ddd x 10^exp with `digits` = "dddd".
struct Decimal {
  bool negative = false;
  std::string digits;
  int exp = 0;
};

Decimal ShortestDecimal(double v) {
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<size_t>(res.ptr - buf));
  // sci is [-]d[.ddd]e±xx: take the digits and the exponent apart.
  Decimal d;
  d.negative = sci.front() == '-';
  if (d.negative) sci.remove_prefix(1);
  size_t e = sci.find('e');
  for (char ch : sci.substr(0, e)) {
    if (ch != '.') d.digits += ch;
  }
  d.exp = std::atoi(std::string(sci.substr(e + 1)).c_str());
  return d;
}

// d.ddde±x, with no leading zeros in the exponent.
void AppendExponentForm(std::string& out, const Decimal& d) {
  out += d.digits[0];
  if (d.digits.size() > 1) out += "." + d.digits.substr(1);
  out += d.exp < 0 ? "e-" : "e+";
  out += std::to_string(d.exp < 0 ? -d.exp : d.exp);
}

// Plain notation, padded with zeros where the digits end early.
void AppendPlainForm(std::string& out, const Decimal& d) {
  if (d.exp < 0) {
    out += "0." + std::string(static_cast<size_t>(-d.exp - 1), '0') + d.digits;
    return;
  }
  // Integer part: the first exp+1 digits, padded with zeros.
  size_t int_len = static_cast<size_t>(d.exp) + 1;
  if (d.digits.size() <= int_len) {
    out += d.digits + std::string(int_len - d.digits.size(), '0');
  } else {
    out += d.digits.substr(0, int_len) + "." + d.digits.substr(int_len);
  }
}

}  // namespace

void AppendString(std::string& out, std::string_view s) {
  out += '"';
  for (size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (AppendShortEscape(out, c)) {
      ++i;
      continue;
    }
    if (c < 0x20) {
      AppendEscape(out, c);
      ++i;
      continue;
    }
    auto [rune, len] = base::DecodeRune(s, i);
    if (rune < 0) {
      AppendEscape(out, 0xFFFD);  // invalid UTF-8 cannot travel as it is
      ++i;
    } else if (rune == 0x2028 || rune == 0x2029) {
      // Line and paragraph separators: escaped, so that no reader of the
      // text takes them for line ends.
      AppendEscape(out, static_cast<unsigned>(rune));
      i += len;
    } else {
      out.append(s.substr(i, len));
      i += len;
    }
  }
  out += '"';
}

Status AppendNumber(std::string& out, double v) {
  if (std::isnan(v)) return Fail("json: unsupported value: NaN");
  if (std::isinf(v)) return Fail(v > 0 ? "json: unsupported value: +Inf" : "json: unsupported value: -Inf");
  const Decimal d = ShortestDecimal(v);
  if (d.negative) out += '-';
  double mag = std::fabs(v);
  if (mag != 0 && (mag < 1e-6 || mag >= 1e21)) {
    AppendExponentForm(out, d);
  } else {
    AppendPlainForm(out, d);
  }
  return Ok();
}

void Writer::Separate() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (!first_) out_ += ',';
  first_ = false;
}

void Writer::Key(std::string_view key) {
  Separate();
  AppendString(out_, key);
  out_ += ':';
  after_key_ = true;
}

void Writer::String(std::string_view s) {
  Separate();
  AppendString(out_, s);
}

void Writer::Bool(bool b) {
  Separate();
  out_ += b ? "true" : "false";
}

void Writer::Int(int64_t v) {
  Separate();
  out_ += std::to_string(v);
}

Status Writer::Number(double v) {
  Separate();
  return AppendNumber(out_, v);
}

}  // namespace quarrix::json
