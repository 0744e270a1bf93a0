// The value syntax of switches, integers and numbers on the command line,
// and the plain layout of numbers in help texts.
#ifndef QX_CLI_NUMBER_H_
#define QX_CLI_NUMBER_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "quarrix/error.h"

namespace cli {

// Why a value does not parse.
enum class NumberReason { kSyntax, kRange };

// The detail of a parser's error (err.As<NumberDetail>()). The error's
// message is the description that usage errors quote: "parse error" for
// kSyntax, "value out of range" for kRange.
struct NumberDetail final : quarrix::ErrorDetail {
  explicit NumberDetail(NumberReason r) : reason(r) {}
  NumberReason reason;
};

// 1, t, T, true, TRUE, True / 0, f, F, false, FALSE, False. Anything else
// is a syntax error.
quarrix::Result<bool> ParseSwitch(std::string_view s);

// A signed 64-bit integer: optional sign, then decimal digits, or 0x / 0o /
// 0b (either case) for bases 16 / 8 / 2, or a leading 0 alone for base 8.
// Underscores may separate digits (and follow a base prefix). Out of range
// is reported as soon as the digits seen so far overflow.
quarrix::Result<int64_t> ParseInt64(std::string_view s);

// A decimal number: optional sign, digits with an optional fraction (at
// least one digit in all), optional exponent. Also inf / infinity with an
// optional sign and nan, in any case. Overflow is a range error; underflow
// rounds towards zero.
quarrix::Result<double> ParseFloat64(std::string_view s);

// The shortest text that reads back as `v`, laid out plainly (500, 0.3,
// 123456789012345680000) when 1e-6 <= |v| < 1e21 or v is zero, otherwise
// with an exponent (1e+21, 1.5e-07). NaN, +Inf and -Inf for the rest.
std::string FormatNumber(double v);

}  // namespace cli

#endif  // QX_CLI_NUMBER_H_
