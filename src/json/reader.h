// Reading JSON replies: the first value of a stream and nothing after it,
// and typed access to an object's members by names that match without
// regard to letter case (the service is not consistent about capitals).
#ifndef QX_JSON_READER_H_
#define QX_JSON_READER_H_

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quarrix/error.h"
#include "quarrix/io.h"

namespace quarrix::json {

// Reads `src` until its first JSON value is complete and returns that
// value's text; the bytes after it are left alone. A stream that ends
// before any value begins gives nullopt; one that ends inside a value gives
// ErrUnexpectedEOF; malformed text a "json: ..." error.
Result<std::optional<std::string>> ReadFirstValue(Reader& src);

// A parsed JSON value, or a part of one; a part keeps the whole document
// alive. Cheap to copy.
class Value {
 public:
  bool IsNull() const;
  bool IsObject() const;
  // An object's members in document order; none for other kinds. The keys
  // stay valid while any part of the document lives.
  std::vector<std::pair<std::string_view, Value>> Members() const;

 private:
  friend struct ValueAccess;
  explicit Value(std::shared_ptr<const void> node) : node_(std::move(node)) {}
  std::shared_ptr<const void> node_;  // the parser's node, sharing the document
};

// Parses one complete JSON value.
Result<Value> Parse(std::string_view text);

// Conversions into the field types of records, strict about types: an
// integer field takes only integral numbers in range (19.99 and 1999.0
// are refused), a text field only strings. `field` names the field in the
// error message. A null leaves the target as it was.
Status DecodeString(const Value& v, std::string_view field, std::string& out);
Status DecodeInt64(const Value& v, std::string_view field, int64_t& out);
Status DecodeInt64Map(const Value& v, std::string_view field,
                      std::map<std::string, int64_t>& out);

// The kind of a value as messages name it: "string", "number", "object"...
std::string_view KindName(const Value& v);

}  // namespace quarrix::json

#endif  // QX_JSON_READER_H_
