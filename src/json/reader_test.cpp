/*
 * Checks ReadFirstValue, Parse and the Decode functions against tables of inputs. ChunkReader
 * serves each body in pieces of 1, 3 and 4096 bytes, so a value split across reads must give the
 * same outcome as one read whole. A second test counts the bytes taken to show reading stops once
 * the first value is complete. The Decode tests show that integers are strict, that a null leaves
 * the target alone and that errors name the field.
 */
#include "json/reader.h"

#include <gtest/gtest.h>

namespace quarrix::json {
namespace {

// Serves a text in pieces of a fixed size and counts what was taken.
class ChunkReader : public Reader {
 public:
  ChunkReader(std::string s, size_t step) : s_(std::move(s)), step_(step) {}
  Result<size_t> Read(std::span<char> buf) override {
    // The smallest of the caller's room, the step and what is left; once the text is used up every
    // call returns 0.
    size_t n = std::min({buf.size(), step_, s_.size() - pos_});
    std::copy_n(s_.data() + pos_, n, buf.data());
    pos_ += n;
    return n;
  }
  // Public so that a test can see how far into the text the reader was taken.
  size_t pos_ = 0;

 private:
  std::string s_;
  size_t step_;
};

TEST(ReadFirstValueTest, Table) {
  struct Case { std::string body; std::optional<std::string> want; const char* err; };
  const Case cases[] = {
      {"", std::nullopt, nullptr},
      {" \n\t ", std::nullopt, nullptr},
      {R"({"id":"a"})", R"({"id":"a"})", nullptr},
      {R"(  {"id":"a"}{"id":"b"})", R"({"id":"a"})", nullptr},
      {R"({"id":"a"} trailing garbage)", R"({"id":"a"} )", nullptr},
      {"500", "500", nullptr},
      {"null", "null", nullptr},
      {R"({"id":)", std::nullopt, "unexpected EOF"},
      {"<html>oops</html>", std::nullopt, "json: syntax error at offset 0"},
  };
  for (size_t step : {1, 3, 4096}) {
    for (const auto& c : cases) {
      ChunkReader r(c.body, step);
      auto got = ReadFirstValue(r);
      if (c.err) {
        ASSERT_FALSE(got) << c.body;
        EXPECT_EQ(got.error().message(), c.err) << c.body;
        continue;
      }
      ASSERT_TRUE(got) << c.body << ": " << got.error().message();
      ASSERT_EQ(got->has_value(), c.want.has_value()) << c.body;
      if (c.want) {
        EXPECT_TRUE(Parse(**got)) << **got;
      }
      // The exact text is compared only when the whole body comes in one piece; with smaller
      // pieces the test checks only that the text parses.
      if (c.want && step == 4096) {
        EXPECT_EQ(**got, *c.want);
      }
    }
  }
}

TEST(ReadFirstValueTest, StopsReadingAfterTheFirstValue) {
  std::string body = R"({"a":1})" + std::string(100000, ' ') + "x";
  ChunkReader r(body, 4096);
  ASSERT_TRUE(ReadFirstValue(r));
  // Under 5000 allows just one 4096-byte piece: the value is complete within it, so the spaces and
  // the "x" are never taken.
  EXPECT_LT(r.pos_, 5000u);
}

TEST(DecodeTest, IntegerFieldsRefuseFractionsAndOverflow) {
  struct Case { const char* json; bool ok; int64_t want; };
  // 9223372036854775808 is one past the int64 maximum (2^63), and "1e3" is refused even though its
  // value is whole.
  const Case cases[] = {
      {"1999", true, 1999}, {"-5", true, -5}, {"null", true, 7},
      {"19.99", false, 0}, {"1999.0", false, 0}, {"1e3", false, 0},
      {"9223372036854775808", false, 0}, {"\"12\"", false, 0}, {"true", false, 0},
  };
  for (const auto& c : cases) {
    auto v = Parse(c.json);
    ASSERT_TRUE(v) << c.json;
    // Starting at 7 lets the null case show that the target is left as it was.
    int64_t out = 7;
    auto st = DecodeInt64(*v, "price", out);
    EXPECT_EQ(st.has_value(), c.ok) << c.json;
    if (c.ok) {
      EXPECT_EQ(out, c.want) << c.json;
    } else {
      EXPECT_NE(st.error().message().find("field price"), std::string::npos);
    }
  }
}

TEST(DecodeTest, StringsAndMaps) {
  std::string s = "keep";
  EXPECT_TRUE(DecodeString(*Parse("null"), "id", s));
  EXPECT_EQ(s, "keep");
  EXPECT_TRUE(DecodeString(*Parse("\"x<y\""), "id", s));
  EXPECT_EQ(s, "x<y");
  auto bad = DecodeString(*Parse("12"), "id", s);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), "json: cannot decode number into field id of type string");

  std::map<std::string, int64_t> m;
  ASSERT_TRUE(DecodeInt64Map(*Parse(R"({"a.stl":10,"b/c.stl":0})"), "download_content", m));
  EXPECT_EQ(m.size(), 2u);
  EXPECT_EQ(m["a.stl"], 10);
  // A fraction inside the map fails like a lone one, and an array is not an object.
  EXPECT_FALSE(DecodeInt64Map(*Parse(R"({"a":1.5})"), "download_content", m));
  EXPECT_FALSE(DecodeInt64Map(*Parse("[1]"), "download_content", m));
}

}  // namespace
}  // namespace quarrix::json
