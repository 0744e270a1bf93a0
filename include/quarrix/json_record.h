/// @file
/// Records that travel as JSON write and read themselves.
#include "quarrix/export.h"  // first: the language check
#if !defined(QUARRIX_JSON_RECORD_H_) && defined(QUARRIX_CXX20)
#define QUARRIX_JSON_RECORD_H_

#include <string>
#include <string_view>

#include "quarrix/error.h"
#include "quarrix/export.h"

namespace quarrix {

/// A record that fills itself from JSON text.
class QUARRIX_EXPORT JsonDecodable {
 public:
  virtual ~JsonDecodable() = default;
  /// Fills the record from the text of one JSON value.
  [[nodiscard]] virtual Status UnmarshalJSON(std::string_view data) = 0;
};

/// A record that writes itself as JSON text.
class QUARRIX_EXPORT JsonEncodable {
 public:
  virtual ~JsonEncodable() = default;
  /// The record's JSON text, ending with a line feed.
  [[nodiscard]] virtual Result<std::string> MarshalJSON() const = 0;
};

}  // namespace quarrix

#endif  // QUARRIX_JSON_RECORD_H_
