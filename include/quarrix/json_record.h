// Records that travel as JSON write and read themselves.
#ifndef QUARRIX_JSON_RECORD_H_
#define QUARRIX_JSON_RECORD_H_

#include <string>
#include <string_view>

#include "quarrix/error.h"

namespace quarrix {

class JsonDecodable {
 public:
  virtual ~JsonDecodable() = default;
  // Fills the record from the text of one JSON value.
  virtual Status UnmarshalJSON(std::string_view data) = 0;
};

class JsonEncodable {
 public:
  virtual ~JsonEncodable() = default;
  // The record's JSON text, ending with a line feed.
  virtual Result<std::string> MarshalJSON() const = 0;
};

}  // namespace quarrix

#endif  // QUARRIX_JSON_RECORD_H_
