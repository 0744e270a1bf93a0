// The value syntax of switches, integers and numbers on the command line,
// and the plain layout of numbers in help texts.
#ifndef QX_CLI_NUMBER_H_
#define QX_CLI_NUMBER_H_

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace cli {

enum class NumberError { kSyntax, kRange };

// "parse error" or "value out of range": the description that usage errors
// quote.
const char* Describe(NumberError e);

// 1, t, T, true, TRUE, True / 0, f, F, false, FALSE, False. Anything else
// is a syntax error.
std::expected<bool, NumberError> ParseSwitch(std::string_view s);

// A signed 64-bit integer: optional sign, then decimal digits, or 0x / 0o /
// 0b (either case) for bases 16 / 8 / 2, or a leading 0 alone for base 8.
// Underscores may separate digits (and follow a base prefix). Out of range
// is reported as soon as the digits seen so far overflow.
std::expected<int64_t, NumberError> ParseInt64(std::string_view s);

// A decimal number: optional sign, digits with an optional fraction (at
// least one digit in all), optional exponent. Also inf / infinity with an
// optional sign and nan, in any case. Overflow is a range error; underflow
// rounds towards zero.
std::expected<double, NumberError> ParseFloat64(std::string_view s);

// The shortest text that reads back as `v`, laid out plainly (500, 0.3,
// 123456789012345680000) when 1e-6 <= |v| < 1e21 or v is zero, otherwise
// with an exponent (1e+21, 1.5e-07). NaN, +Inf and -Inf for the rest.
std::string FormatNumber(double v);

}  // namespace cli

#endif  // QX_CLI_NUMBER_H_
