#include "json/reader.h"

#include <boost/json/basic_parser_impl.hpp>
#include <boost/json/parser.hpp>
#include <boost/json/serialize.hpp>
#include <boost/json/stream_parser.hpp>

#include <array>

namespace quarrix::json {
namespace {

boost::json::parse_options Options() {
  boost::json::parse_options opt;
  opt.max_depth = 1000;  // the default of 32 refuses harmless nesting
  return opt;
}

Error SyntaxError(const boost::system::error_code& ec, size_t offset) {
  return Error("json: " + ec.message() + " at offset " + std::to_string(offset));
}

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

Error TypeError(const Value& v, std::string_view field, std::string_view type) {
  return Error("json: cannot decode " + std::string(KindName(v)) + " into field " +
               std::string(field) + " of type " + std::string(type));
}

}  // namespace

// Reaches the parser's node behind a Value, and wraps nodes as Values.
struct ValueAccess {
  static const boost::json::value& Node(const Value& v) {
    return *static_cast<const boost::json::value*>(v.node_.get());
  }
  static Value Document(boost::json::value doc) {
    return Value(std::make_shared<const boost::json::value>(std::move(doc)));
  }
  static Value Inner(const Value& whole, const boost::json::value& part) {
    return Value(std::shared_ptr<const void>(whole.node_, &part));
  }
};

bool Value::IsNull() const { return ValueAccess::Node(*this).is_null(); }

bool Value::IsObject() const { return ValueAccess::Node(*this).is_object(); }

std::vector<std::pair<std::string_view, Value>> Value::Members() const {
  std::vector<std::pair<std::string_view, Value>> members;
  const auto* object = ValueAccess::Node(*this).if_object();
  if (!object) return members;
  members.reserve(object->size());
  for (const auto& kv : *object) members.emplace_back(kv.key(), ValueAccess::Inner(*this, kv.value()));
  return members;
}

std::string_view KindName(const Value& value) {
  const boost::json::value& v = ValueAccess::Node(value);
  switch (v.kind()) {
    case boost::json::kind::null: return "null";
    case boost::json::kind::bool_: return "bool";
    case boost::json::kind::int64:
    case boost::json::kind::uint64:
    case boost::json::kind::double_: return "number";
    case boost::json::kind::string: return "string";
    case boost::json::kind::array: return "array";
    case boost::json::kind::object: return "object";
  }
  return "value";
}

namespace {

// Builds nothing: finding where the first value ends needs only the syntax
// checked, not a document of the whole value in memory.
struct SyntaxOnly {
  static constexpr size_t max_object_size = size_t(-1);
  static constexpr size_t max_array_size = size_t(-1);
  static constexpr size_t max_key_size = size_t(-1);
  static constexpr size_t max_string_size = size_t(-1);
  using ec = boost::system::error_code;
  bool on_document_begin(ec&) { return true; }
  bool on_document_end(ec&) { return true; }
  bool on_array_begin(ec&) { return true; }
  bool on_array_end(size_t, ec&) { return true; }
  bool on_object_begin(ec&) { return true; }
  bool on_object_end(size_t, ec&) { return true; }
  bool on_string_part(std::string_view, size_t, ec&) { return true; }
  bool on_string(std::string_view, size_t, ec&) { return true; }
  bool on_key_part(std::string_view, size_t, ec&) { return true; }
  bool on_key(std::string_view, size_t, ec&) { return true; }
  bool on_number_part(std::string_view, ec&) { return true; }
  bool on_int64(int64_t, std::string_view, ec&) { return true; }
  bool on_uint64(uint64_t, std::string_view, ec&) { return true; }
  bool on_double(double, std::string_view, ec&) { return true; }
  bool on_bool(bool, ec&) { return true; }
  bool on_null(ec&) { return true; }
  bool on_comment_part(std::string_view, ec&) { return true; }
  bool on_comment(std::string_view, ec&) { return true; }
};

// Drops the white space at the start of `chunk`, counting it in `offset`.
void SkipSpace(std::string_view& chunk, size_t& offset) {
  size_t skip = 0;
  while (skip < chunk.size() && IsSpace(chunk[skip])) ++skip;
  offset += skip;
  chunk.remove_prefix(skip);
}

}  // namespace

Result<std::optional<std::string>> ReadFirstValue(Reader& src) {
  boost::json::basic_parser<SyntaxOnly> parser(Options());
  std::string text;  // the bytes fed to the parser that belong to the value
  std::array<char, 4096> buf;
  bool started = false;
  size_t offset = 0;
  for (;;) {
    QUARRIX_ASSIGN_OR_RETURN(size_t n, src.Read(buf));
    if (n == 0) break;
    std::string_view chunk(buf.data(), n);
    if (!started) {
      SkipSpace(chunk, offset);
      if (chunk.empty()) continue;
      started = true;
    }
    boost::system::error_code ec;
    size_t used = parser.write_some(true, chunk.data(), chunk.size(), ec);
    if (ec) return Fail(SyntaxError(ec, offset + used));
    text.append(chunk.substr(0, used));
    offset += used;
    if (parser.done()) return std::optional<std::string>(std::move(text));
  }
  if (!started) return std::optional<std::string>();
  boost::system::error_code ec;
  parser.write_some(false, nullptr, 0, ec);  // a number at the very end completes only here
  if (ec) return Fail(ErrUnexpectedEOF);
  return std::optional<std::string>(std::move(text));
}

Result<Value> Parse(std::string_view text) {
  boost::json::parser parser({}, Options());
  boost::system::error_code ec;
  size_t used = parser.write(text.data(), text.size(), ec);
  if (ec) return Fail(SyntaxError(ec, used));
  return ValueAccess::Document(parser.release());
}

Status DecodeString(const Value& value, std::string_view field, std::string& out) {
  const boost::json::value& v = ValueAccess::Node(value);
  if (v.is_null()) return Ok();
  if (!v.is_string()) return Fail(TypeError(value, field, "string"));
  out = std::string(v.get_string());
  return Ok();
}

Status DecodeInt64(const Value& value, std::string_view field, int64_t& out) {
  const boost::json::value& v = ValueAccess::Node(value);
  if (v.is_null()) return Ok();
  if (v.is_int64()) {
    out = v.get_int64();
    return Ok();
  }
  if (v.is_number()) {
    return Fail("json: cannot decode number " + boost::json::serialize(v) + " into field " +
                std::string(field) + " of type int64");
  }
  return Fail(TypeError(value, field, "int64"));
}

Status DecodeInt64Map(const Value& value, std::string_view field,
                      std::map<std::string, int64_t>& out) {
  const boost::json::value& v = ValueAccess::Node(value);
  if (v.is_null()) return Ok();
  if (!v.is_object()) return Fail(TypeError(value, field, "map"));
  for (const auto& kv : v.get_object()) {
    int64_t n = 0;
    if (kv.value().is_int64()) {
      n = kv.value().get_int64();
    } else {
      Value member = ValueAccess::Inner(value, kv.value());
      QUARRIX_RETURN_IF_ERROR(DecodeInt64(member, std::string(field) + "." + std::string(kv.key()), n));
    }
    out.insert_or_assign(std::string(kv.key()), n);
  }
  return Ok();
}

}  // namespace quarrix::json
