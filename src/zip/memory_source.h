// An in-memory ReaderAt that records every ReadAt call, for the tests and
// the fuzzer: the recorded calls are what a ranged HTTP source would have
// been asked for.
#ifndef QX_ZIP_MEMORY_SOURCE_H_
#define QX_ZIP_MEMORY_SOURCE_H_

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "quarrix/io.h"

namespace quarrix::zip {

class MemorySource : public ReaderAt {
 public:
  struct Call {
    int64_t off;
    int64_t len;
    int64_t end() const { return off + len; }
    bool operator==(const Call&) const = default;
  };

  explicit MemorySource(std::string data) : data_(std::move(data)) {}

  Result<size_t> ReadAt(std::span<char> buf, int64_t off) override {
    calls_.push_back({off, static_cast<int64_t>(buf.size())});
    if (off < 0) return Fail("negative offset");
    if (off >= size()) return 0;
    size_t n = std::min(buf.size(), static_cast<size_t>(size() - off));
    std::memcpy(buf.data(), data_.data() + off, n);
    return n;
  }

  int64_t size() const { return static_cast<int64_t>(data_.size()); }
  const std::vector<Call>& calls() const { return calls_; }
  void ClearCalls() { calls_.clear(); }

 private:
  std::string data_;
  std::vector<Call> calls_;
};

}  // namespace quarrix::zip

#endif  // QX_ZIP_MEMORY_SOURCE_H_
