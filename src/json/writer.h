// Writes JSON in the one form the service receives: no white space between
// tokens, a line feed after the value, "<", ">" and "&" as they stand, and
// numbers in the shortest form that reads back to the same value.
#ifndef QX_JSON_WRITER_H_
#define QX_JSON_WRITER_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "quarrix/error.h"

namespace quarrix::json {

class Writer {
 public:
  void BeginObject() { Separate(); out_ += '{'; first_ = true; }
  void EndObject() { out_ += '}'; first_ = false; }
  void BeginArray() { Separate(); out_ += '['; first_ = true; }
  void EndArray() { out_ += ']'; first_ = false; }
  // The key of the next member; the value follows with one of the calls below.
  void Key(std::string_view key);
  void String(std::string_view s);
  void Bool(bool b);
  void Int(int64_t v);
  // Fails for NaN and infinities, which JSON cannot carry.
  Status Number(double v);

  // The text so far, with the final line feed.
  std::string Finish() const { return out_ + "\n"; }

 private:
  void Separate();
  std::string out_;
  bool first_ = true;
  bool after_key_ = false;
};

// Appends `s` as a JSON string, quotes included.
void AppendString(std::string& out, std::string_view s);

// Appends `v` in its shortest round-trip form: plain notation for 0 and for
// magnitudes in [1e-6, 1e21), else d.ddde±x with no leading exponent zeros.
Status AppendNumber(std::string& out, double v);

}  // namespace quarrix::json

#endif  // QX_JSON_WRITER_H_
