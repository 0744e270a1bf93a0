#include "json/events.h"

#include <boost/json/basic_parser_impl.hpp>

namespace quarrix::json {

Events::~Events() = default;

namespace {

// The parser's handler: hands each event on, and turns a refusal into the
// error that stops the parser.
class EventRelay {
 public:
  static constexpr size_t max_object_size = size_t(-1);
  static constexpr size_t max_array_size = size_t(-1);
  static constexpr size_t max_key_size = size_t(-1);
  static constexpr size_t max_string_size = size_t(-1);
  using ec = boost::system::error_code;

  explicit EventRelay(Events& events) : events_(events) {}

  bool on_document_begin(ec&) { return true; }
  bool on_document_end(ec&) { return true; }
  bool on_object_begin(ec& e) { return Go(events_.ObjectBegin(), e); }
  bool on_object_end(size_t, ec& e) { return Go(events_.ObjectEnd(), e); }
  bool on_array_begin(ec& e) { return Go(events_.ArrayBegin(), e); }
  bool on_array_end(size_t, ec& e) { return Go(events_.ArrayEnd(), e); }
  bool on_key_part(std::string_view s, size_t, ec& e) { return Go(events_.KeyPart(s), e); }
  bool on_key(std::string_view s, size_t, ec& e) { return Go(events_.Key(s), e); }
  bool on_string_part(std::string_view s, size_t, ec& e) { return Go(events_.StringPart(s), e); }
  bool on_string(std::string_view s, size_t, ec& e) { return Go(events_.String(s), e); }
  bool on_number_part(std::string_view, ec&) { return true; }
  bool on_int64(int64_t v, std::string_view, ec& e) { return Go(events_.Int64(v), e); }
  bool on_uint64(uint64_t v, std::string_view, ec& e) { return Go(events_.Uint64(v), e); }
  bool on_double(double v, std::string_view, ec& e) { return Go(events_.Double(v), e); }
  bool on_bool(bool v, ec& e) { return Go(events_.Bool(v), e); }
  bool on_null(ec& e) { return Go(events_.Null(), e); }
  bool on_comment_part(std::string_view, ec&) { return true; }
  bool on_comment(std::string_view, ec&) { return true; }

 private:
  static bool Go(bool go_on, ec& e) {
    if (!go_on) e = boost::json::error::exception;
    return go_on;
  }

  Events& events_;
};

}  // namespace

bool ReadEvents(std::string_view text, Events& events) {
  boost::json::parse_options opt;
  opt.max_depth = 1000;  // as Parse
  boost::json::basic_parser<EventRelay> parser(opt, events);
  boost::system::error_code e;
  size_t used = parser.write_some(false, text.data(), text.size(), e);
  return !e && used == text.size() && parser.done();
}

}  // namespace quarrix::json
