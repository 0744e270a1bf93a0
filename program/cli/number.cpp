/*
 * Parses command-line values for switches, 64-bit integers and doubles, and formats doubles for
 * help texts. ParseInt64 strips the sign, then ParseMagnitude reads the base and digits, with
 * UnderscoresOk checking underscore placement only when an underscore was seen. ParseFloat64 first
 * tries the inf and nan spellings, then a strict decimal grammar, and only then converts with
 * strtod. Every failure comes from NumberFailure, which derives both the message and the
 * NumberDetail reason from one NumberReason.
 */
#include "cli/number.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <memory>

#include "base/strings.h"

namespace cli {
namespace {

quarrix::Error NumberFailure(NumberReason reason) {
  return quarrix::Error(quarrix::ErrorCode::kInvalidArgument,
                        reason == NumberReason::kRange ? "value out of range" : "parse error",
                        std::make_shared<NumberDetail>(reason));
}

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Underscores are only allowed between digits, or right after a base prefix;
// `s` is the text without its sign.
bool UnderscoresOk(std::string_view s) {
  // Example: 1__0 fails at the second underscore because saw is then _ rather than 0; _1 fails at
  // once because saw starts as ^.
  char saw = '^';  // ^ start, 0 digit or prefix, _ underscore, ! other
  size_t i = 0;
  bool hex = false;
  if (s.size() >= 2 && s[0] == '0' &&
      (Lower(s[1]) == 'b' || Lower(s[1]) == 'o' || Lower(s[1]) == 'x')) {
    i = 2;
    saw = '0';
    hex = Lower(s[1]) == 'x';
  }
  for (; i < s.size(); ++i) {
    char c = s[i];
    // Letters count as digits only for hex; in other bases a letter counts as other, so it may not
    // stand next to an underscore.
    if (IsDigit(c) || (hex && Lower(c) >= 'a' && Lower(c) <= 'f')) {
      saw = '0';
    } else if (c == '_') {
      if (saw != '0') return false;
      saw = '_';
    } else {
      if (saw == '_') return false;
      saw = '!';
    }
  }
  return saw != '_';
}

// The magnitude of an unsigned integer in base-prefix notation.
quarrix::Result<uint64_t> ParseMagnitude(std::string_view s) {
  if (s.empty()) return quarrix::Fail(NumberFailure(NumberReason::kSyntax));
  const std::string_view whole = s;
  unsigned base = 10;
  if (s[0] == '0') {
    // Needing three characters means a prefix must be followed by something; 0x alone falls to the
    // leading-zero branch, where x (value 33) is no octal digit.
    if (s.size() >= 3 && Lower(s[1]) == 'b') {
      base = 2, s.remove_prefix(2);
    } else if (s.size() >= 3 && Lower(s[1]) == 'o') {
      base = 8, s.remove_prefix(2);
    } else if (s.size() >= 3 && Lower(s[1]) == 'x') {
      base = 16, s.remove_prefix(2);
    } else {
      // A lone 0 leaves nothing to read, so the loop is skipped and the result is 0.
      base = 8, s.remove_prefix(1);
    }
  }
  uint64_t n = 0;
  bool underscores = false;
  for (char c : s) {
    unsigned d;
    if (c == '_') {
      underscores = true;
      continue;
    } else if (IsDigit(c)) {
      d = static_cast<unsigned>(c - '0');
    } else if (Lower(c) >= 'a' && Lower(c) <= 'z') {
      // Letters map to 10..35, so d >= base rejects any letter beyond the base, e.g. g in hex.
      d = static_cast<unsigned>(Lower(c) - 'a' + 10);
    } else {
      return quarrix::Fail(NumberFailure(NumberReason::kSyntax));
    }
    if (d >= base) return quarrix::Fail(NumberFailure(NumberReason::kSyntax));
    // Checks n*base+d <= UINT64_MAX without overflowing: with n = 1844674407370955161 in base 10,
    // the bound is 1844674407370955160 for d = 6, so it is out of range, while d = 5 just reaches
    // UINT64_MAX.
    if (n > (std::numeric_limits<uint64_t>::max() - d) / base) {
      return quarrix::Fail(NumberFailure(NumberReason::kRange));
    }
    n = n * base + d;
  }
  // Runs after the digits, so overflow or a bad digit is reported before misplaced underscores;
  // whole still holds the prefix that UnderscoresOk must see.
  if (underscores && !UnderscoresOk(whole)) return quarrix::Fail(NumberFailure(NumberReason::kSyntax));
  return n;
}

// inf, infinity (optionally signed) and nan, in any case.
bool ParseSpecial(std::string_view s, double* out) {
  bool neg = false;
  bool sign = !s.empty() && (s[0] == '+' || s[0] == '-');
  if (sign) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  if (quarrix::base::EqualFold(s, "inf") || quarrix::base::EqualFold(s, "infinity")) {
    *out = neg ? -std::numeric_limits<double>::infinity()
               : std::numeric_limits<double>::infinity();
    return true;
  }
  // NaN takes no sign; -nan goes on to DecimalSyntax and fails there.
  if (!sign && quarrix::base::EqualFold(s, "nan")) {
    *out = std::numeric_limits<double>::quiet_NaN();
    return true;
  }
  return false;
}

bool DecimalSyntax(std::string_view s) {
  size_t i = 0;
  auto digits = [&] {
    size_t start = i;
    while (i < s.size() && IsDigit(s[i])) ++i;
    return i - start;
  };
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  size_t mantissa = digits();
  if (i < s.size() && s[i] == '.') {
    ++i;
    mantissa += digits();
  }
  // Digits on either side of the point count, so .5 and 5. pass but a lone point does not.
  if (mantissa == 0) return false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    if (digits() == 0) return false;
  }
  return i == s.size();
}

}  // namespace

quarrix::Result<bool> ParseSwitch(std::string_view s) {
  if (s == "1" || s == "t" || s == "T" || s == "true" || s == "TRUE" || s == "True") {
    return true;
  }
  if (s == "0" || s == "f" || s == "F" || s == "false" || s == "FALSE" || s == "False") {
    return false;
  }
  return quarrix::Fail(NumberFailure(NumberReason::kSyntax));
}

quarrix::Result<int64_t> ParseInt64(std::string_view s) {
  bool neg = false;
  // A second sign, as in +-1, reaches ParseMagnitude and fails there as syntax.
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  QUARRIX_ASSIGN_OR_RETURN(uint64_t magnitude, ParseMagnitude(s));
  constexpr uint64_t kLimit = uint64_t{1} << 63;
  if (neg) {
    if (magnitude > kLimit) return quarrix::Fail(NumberFailure(NumberReason::kRange));
    // Negatives may reach 2^63; 0 - magnitude wraps in uint64_t and the conversion to int64_t is
    // modular, so 2^63 becomes INT64_MIN.
    return static_cast<int64_t>(0 - magnitude);
  }
  if (magnitude >= kLimit) return quarrix::Fail(NumberFailure(NumberReason::kRange));
  return static_cast<int64_t>(magnitude);
}

quarrix::Result<double> ParseFloat64(std::string_view s) {
  double v;
  if (ParseSpecial(s, &v)) return v;
  if (!DecimalSyntax(s)) return quarrix::Fail(NumberFailure(NumberReason::kSyntax));
  // strtod needs a terminated string; the syntax check above leaves nothing
  // that its locale could read differently except the decimal point, and
  // the program never switches away from the "C" locale.
  std::string text(s);
  // strtod sets errno only on failure, so it is cleared first.
  errno = 0;
  v = std::strtod(text.c_str(), nullptr);
  // Only an infinite result counts as overflow; an underflow may set ERANGE too, but its finite
  // result is returned, so 1e-400 gives 0.
  if (errno == ERANGE && std::isinf(v)) return quarrix::Fail(NumberFailure(NumberReason::kRange));
  return v;
}

std::string FormatNumber(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "+Inf" : "-Inf";
  char buf[64];
  // Scientific form without precision gives the shortest digits that read back as v, e.g. 5e+02
  // for 500.
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string sci(buf, r.ptr);
  double mag = std::fabs(v);
  // Zero skips this return so that it takes the plain path, where 0e+00 becomes 0.
  if (mag != 0 && (mag < 1e-6 || mag >= 1e21)) return sci;

  // Lay the shortest digits out without an exponent.
  std::string sign = sci[0] == '-' ? "-" : "";
  std::string_view body(sci);
  body.remove_prefix(sign.size());
  size_t e = body.find('e');
  std::string digits;
  for (char c : body.substr(0, e)) {
    if (c != '.') digits += c;
  }
  int exp = std::atoi(std::string(body.substr(e + 1)).c_str());
  // Examples: 1.23456789e+05 gives digits 123456789 and point 6, so 123456.789; 3e-01 gives point
  // 0, so 0.3; 5e+02 gives point 3 after one digit, so 500.
  int point = exp + 1;  // digits before the decimal point
  int n = static_cast<int>(digits.size());
  if (point <= 0) return sign + "0." + std::string(-point, '0') + digits;
  if (point >= n) return sign + digits + std::string(point - n, '0');
  return sign + digits.substr(0, point) + "." + digits.substr(point);
}

}  // namespace cli
