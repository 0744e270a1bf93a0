/*
 * Checks the number layout, the failures for NaN and infinities, string escaping and the Writer's
 * compact output.
 */
#include "json/writer.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace quarrix::json {
namespace {

// Turns a failure into "error: " text, so one table can compare layouts and errors alike.
std::string Num(double v) {
  std::string out;
  auto st = AppendNumber(out, v);
  return st ? out : "error: " + st.error().message();
}

TEST(JsonNumberTest, ShortestLayoutTable) {
  struct Case { double v; const char* want; };
  // The example 1.2345678901234568e20 has 17 digits with exponent 20, so its integer part of 21
  // digits is padded with four zeros; 1e-6 is still plain, and 1.5e-7 falls to the exponent form.
  const Case cases[] = {
      {500, "500"}, {13.4, "13.4"}, {0.3, "0.3"}, {-1, "-1"}, {0, "0"}, {-0.0, "-0"},
      {52.52, "52.52"}, {100000, "100000"}, {1e20, "100000000000000000000"},
      {1.2345678901234568e20, "123456789012345680000"}, {1e21, "1e+21"}, {1.5e21, "1.5e+21"},
      {1e-6, "0.000001"}, {1.5e-7, "1.5e-7"}, {1e-10, "1e-10"}, {-2.5e-7, "-2.5e-7"},
      {123.456, "123.456"}, {0.1 + 0.2, "0.30000000000000004"}, {1e100, "1e+100"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
      {std::numeric_limits<double>::denorm_min(), "5e-324"},
  };
  for (const auto& c : cases) EXPECT_EQ(Num(c.v), c.want) << c.want;
}

TEST(JsonNumberTest, NonFiniteValuesFail) {
  EXPECT_EQ(Num(std::nan("")), "error: json: unsupported value: NaN");
  EXPECT_EQ(Num(std::numeric_limits<double>::infinity()), "error: json: unsupported value: +Inf");
  EXPECT_EQ(Num(-std::numeric_limits<double>::infinity()), "error: json: unsupported value: -Inf");
}

TEST(JsonStringTest, EscapingWithoutHtmlEscapes) {
  struct Case { std::string in; const char* want; };
  // Each byte of the encoded surrogate is refused alone and replaced, one byte at a time, giving
  // three replacement characters.
  const Case cases[] = {
      {"a<b>&c", R"("a<b>&c")"},
      {"q\"b\\s/", R"("q\"b\\s/")"},
      {"\n\r\t\b\f", R"("\n\r\t\b\f")"},
      {std::string("\x01\x1f", 2), R"("\u0001\u001f")"},
      {"Stra\xc3\x9f" "e", "\"Stra\xc3\x9f" "e\""},
      {"\xe2\x80\xa8\xe2\x80\xa9", R"("\u2028\u2029")"},
      {"bad\xff", R"("bad\ufffd")"},
      {"\xed\xa0\x80", R"("\ufffd\ufffd\ufffd")"},  // an encoded surrogate is not UTF-8
  };
  for (const auto& c : cases) {
    std::string out;
    AppendString(out, c.in);
    EXPECT_EQ(out, c.want);
  }
}

// No comma comes after a Key, and each Begin starts its list without one.
TEST(JsonWriterTest, NestedStructureHasNoWhiteSpaceAndEndsWithLineFeed) {
  Writer w;
  w.BeginObject();
  w.Key("center");
  w.BeginArray();
  ASSERT_TRUE(w.Number(13.4));
  ASSERT_TRUE(w.Number(52.52));
  w.EndArray();
  w.Key("format");
  w.String("stl");
  w.Key("include");
  w.BeginArray();
  w.String("buildings");
  w.String("terrain");
  w.EndArray();
  w.Key("separate_files");
  w.Bool(false);
  w.Key("srs_epsg");
  w.Int(0);
  w.EndObject();
  EXPECT_EQ(w.Finish(),
            "{\"center\":[13.4,52.52],\"format\":\"stl\",\"include\":[\"buildings\",\"terrain\"],"
            "\"separate_files\":false,\"srs_epsg\":0}\n");
}

}  // namespace
}  // namespace quarrix::json
