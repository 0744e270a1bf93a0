#include "json/events.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace quarrix::json {
namespace {

// Writes down each event as a short word and stops after `limit` of them.
class EventLog : public Events {
 public:
  explicit EventLog(size_t limit) : limit_(limit) {}
  bool ObjectBegin() override { return Add("{"); }
  bool ObjectEnd() override { return Add("}"); }
  bool ArrayBegin() override { return Add("["); }
  bool ArrayEnd() override { return Add("]"); }
  bool KeyPart(std::string_view s) override { return Add("k+" + std::string(s)); }
  bool Key(std::string_view s) override { return Add("k:" + std::string(s)); }
  bool StringPart(std::string_view s) override { return Add("s+" + std::string(s)); }
  bool String(std::string_view s) override { return Add("s:" + std::string(s)); }
  bool Int64(int64_t v) override { return Add("i:" + std::to_string(v)); }
  bool Uint64(uint64_t v) override { return Add("u:" + std::to_string(v)); }
  bool Double(double) override { return Add("d"); }
  bool Bool(bool v) override { return Add(v ? "true" : "false"); }
  bool Null() override { return Add("null"); }

  std::string log;

 private:
  bool Add(const std::string& word) {
    if (count_++ == limit_) return false;
    log += log.empty() ? word : " " + word;
    return true;
  }

  size_t count_ = 0;
  size_t limit_;
};

TEST(ReadEventsTest, Table) {
  const size_t all = size_t(-1);
  struct Case { std::string text; size_t limit; bool ok; std::optional<std::string> log; };
  const Case cases[] = {
      {R"({"a":[1,-2,18446744073709551615,1.5,true,null],"b":"x"})", all, true,
       "{ k:a [ i:1 i:-2 u:18446744073709551615 d true null ] k:b s:x }"},
      {" 7 ", all, true, "i:7"},
      // A refused event is the last one: the reading stops there.
      {R"({"a":1,"b":2})", 2, false, "{ k:a"},
      {R"([null,null])", 0, false, ""},
      // Only one complete value, read to its end.
      {R"({} {})", all, false, "{ }"},
      {R"({"a":)", all, false, "{ k:a"},
      {"// note\n1", all, false, ""},
      {std::string(1000, '[') + std::string(1000, ']'), all, true, std::nullopt},
      {std::string(1001, '[') + std::string(1001, ']'), all, false, std::nullopt},
  };
  for (const auto& c : cases) {
    EventLog events(c.limit);
    EXPECT_EQ(ReadEvents(c.text, events), c.ok) << c.text.substr(0, 40);
    if (c.log) {
      EXPECT_EQ(events.log, *c.log) << c.text;
    }
  }
}

}  // namespace
}  // namespace quarrix::json
