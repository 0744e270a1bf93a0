// Feeds any byte sequence to what reads a job reply off the wire: the reader
// that cuts the first JSON value out of a stream, and the job record's own
// decoding, both of the whole input and of the value cut from it.
//
// Beyond the sanitizers' findings it traps when the reader's answer breaks
// its promise: a value it hands out must be the input's first bytes (after
// white space) and must parse on its own; its answer must not depend on how
// the stream was cut into reads (beyond white space after the value, which
// the parser takes along when it arrives in the same read).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "json/reader.h"
#include "quarrix/export_job.h"

namespace {

using quarrix::Result;

// Hands out the input in pieces of at most `step` bytes, as a network
// stream would.
class ChunkedReader : public quarrix::Reader {
 public:
  ChunkedReader(std::string_view data, size_t step) : data_(data), step_(step) {}
  Result<size_t> Read(std::span<char> buf) override {
    size_t n = std::min({buf.size(), step_, data_.size()});
    std::copy_n(data_.data(), n, buf.data());
    data_.remove_prefix(n);
    return n;
  }

 private:
  std::string_view data_;
  size_t step_;
};

Result<std::optional<std::string>> FirstValue(std::string_view data, size_t step) {
  ChunkedReader r(data, step);
  return quarrix::json::ReadFirstValue(r);
}

std::string_view TrimEnd(std::string_view s) {
  size_t end = s.find_last_not_of(" \t\r\n");
  return s.substr(0, end == std::string_view::npos ? 0 : end + 1);
}

bool SameAnswer(const Result<std::optional<std::string>>& a,
                const Result<std::optional<std::string>>& b) {
  if (a.has_value() != b.has_value()) return false;
  if (!a) return true;
  if (a->has_value() != b->has_value()) return false;
  return !a->has_value() || TrimEnd(**a) == TrimEnd(**b);
}

void Decode(std::string_view text) {
  quarrix::ExportJob job;
  if (!job.UnmarshalJSON(text)) return;
  // What the program prints of a job: the fields must be readable whatever
  // arrived.
  (void)job.Download_url.String().size();
  (void)job.Preview_url.Redacted();
  (void)job.PriceEUR();
  (void)job.IsFinished();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  std::string_view data(reinterpret_cast<const char*>(bytes), size);
  Decode(data);

  auto whole = FirstValue(data, 4096);
  // One byte at a time and an odd step: values and white space split
  // across reads in every way.
  if (!SameAnswer(whole, FirstValue(data, 1))) __builtin_trap();
  if (!SameAnswer(whole, FirstValue(data, 7))) __builtin_trap();
  if (!whole || !*whole) return 0;

  const std::string& value = **whole;
  size_t start = data.find_first_not_of(" \t\r\n");
  if (start == std::string_view::npos || data.substr(start, value.size()) != value) {
    __builtin_trap();
  }
  if (!quarrix::json::Parse(value)) __builtin_trap();
  Decode(value);
  return 0;
}
