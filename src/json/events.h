// Reading a JSON text as a stream of events, without building a document:
// for replies too large to hold as one (a job listing a million files).
#ifndef QX_JSON_EVENTS_H_
#define QX_JSON_EVENTS_H_

#include <cstdint>
#include <string_view>

namespace quarrix::json {

// What the reader meets, in document order. A string or a key may arrive
// in parts: any number of KeyPart/StringPart calls, then Key/String with the
// last part. The views are valid only during the call. Returning false
// stops the reading.
class Events {
 public:
  virtual ~Events();
  virtual bool ObjectBegin() = 0;
  virtual bool ObjectEnd() = 0;
  virtual bool ArrayBegin() = 0;
  virtual bool ArrayEnd() = 0;
  virtual bool KeyPart(std::string_view s) = 0;
  virtual bool Key(std::string_view s) = 0;
  virtual bool StringPart(std::string_view s) = 0;
  virtual bool String(std::string_view s) = 0;
  virtual bool Int64(int64_t v) = 0;
  virtual bool Uint64(uint64_t v) = 0;
  virtual bool Double(double v) = 0;
  virtual bool Bool(bool v) = 0;
  virtual bool Null() = 0;
};

// Reads `text` into `events`, with the limits of Parse. True when the text
// is one complete value and was read to its end; false when it is not
// valid JSON, holds more than one value, or an event stopped the reading.
bool ReadEvents(std::string_view text, Events& events);

}  // namespace quarrix::json

#endif  // QX_JSON_EVENTS_H_
