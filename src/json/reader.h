// Reading JSON replies: the first value of a stream and nothing after it,
// and typed access to an object's members by names that match without
// regard to letter case (the service is not consistent about capitals).
#ifndef QX_JSON_READER_H_
#define QX_JSON_READER_H_

#include <boost/json/value.hpp>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "quarrix/error.h"
#include "quarrix/io.h"

namespace quarrix::json {

// Reads `src` until its first JSON value is complete and returns that
// value's text; the bytes after it are left alone. A stream that ends
// before any value begins gives nullopt; one that ends inside a value gives
// ErrUnexpectedEOF; malformed text a "json: ..." error.
Result<std::optional<std::string>> ReadFirstValue(Reader& src);

// Parses one complete JSON value.
Result<boost::json::value> Parse(std::string_view text);

// Conversions into the field types of records, strict about types: an
// integer field takes only integral numbers in range (19.99 and 1999.0
// are refused), a text field only strings. `field` names the field in the
// error message. A null leaves the target as it was.
Status DecodeString(const boost::json::value& v, std::string_view field, std::string& out);
Status DecodeInt64(const boost::json::value& v, std::string_view field, int64_t& out);
Status DecodeInt64Map(const boost::json::value& v, std::string_view field,
                      std::map<std::string, int64_t>& out);

// The kind of a value as messages name it: "string", "number", "object"...
std::string_view KindName(const boost::json::value& v);

}  // namespace quarrix::json

#endif  // QX_JSON_READER_H_
