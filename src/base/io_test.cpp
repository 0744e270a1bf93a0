/*
 * Tests ReadAll against a table of stream sizes, piece sizes and limits, its passing on of a
 * stream error, and the propagation macros. PieceReader stands in for a stream that delivers short
 * reads and can fail at its end.
 */
#include "quarrix/io.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "quarrix/error.h"

namespace quarrix {
namespace {

// Serves `data` in pieces of at most `piece` bytes, then fails with `fault`
// when one is given.
class PieceReader : public Reader {
 public:
  PieceReader(std::string data, size_t piece, std::optional<Error> fault = std::nullopt)
      : data_(std::move(data)), piece_(piece), fault_(std::move(fault)) {}
  Result<size_t> Read(std::span<char> buf) override {
    // The fault comes only after every byte has been served; without a fault, each later read
    // returns 0.
    if (at_ == data_.size() && fault_) return Fail(*fault_);
    // A read is capped by three limits: the caller's buffer, the piece size and the bytes left.
    size_t n = std::min({buf.size(), piece_, data_.size() - at_});
    std::copy_n(data_.data() + at_, n, buf.data());
    at_ += n;
    return n;
  }

 private:
  std::string data_;
  size_t piece_;
  std::optional<Error> fault_;
  size_t at_ = 0;
};

TEST(ReadAllTest, UpToTheLimitAndNotOneByteMore) {
  struct Case {
    size_t size;
    size_t piece;
    int64_t limit;
    bool fits;
  };
  // Trace of {11, 3, 10}: reads of 3, 3 and 3 leave room 2; the next read gets 2, and n >= room
  // fails it. {5, 5, -1} has limit 0, so room is 1 and the first byte fails.
  const std::vector<Case> cases = {
      {0, 1, 0, true},           {1, 1, 0, false},           {10, 3, 10, true},
      {11, 3, 10, false},        {11, 100, 10, false},       {200000, 70000, 200000, true},
      {200001, 65536, 200000, false}, {5, 5, INT64_MAX, true}, {5, 5, -1, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.size << " bytes in pieces of " << c.piece << ", limit " << c.limit);
    std::string data(c.size, 'x');
    // The bytes vary, so a lost, repeated or reordered piece would not compare equal.
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>('a' + i % 26);
    PieceReader src(data, c.piece);
    auto all = ReadAll(src, c.limit);
    if (c.fits) {
      ASSERT_TRUE(all.has_value()) << all.error().message();
      EXPECT_EQ(*all, data);
    } else {
      ASSERT_FALSE(all.has_value());
      EXPECT_EQ(all.error().code(), ErrorCode::kResourceExhausted);
      // The expected message clamps the limit at 0, as ReadAll does.
      EXPECT_EQ(all.error().message(),
                "data is larger than the limit of " + std::to_string(std::max<int64_t>(c.limit, 0)) + " bytes");
    }
  }
}

TEST(ReadAllTest, AStreamErrorComesBackUnchanged) {
  // "abc" arrives as 2 bytes and then 1; the third read returns the fault, and ReadAll returns it
  // unchanged.
  PieceReader src("abc", 2, ErrUnexpectedEOF);
  auto all = ReadAll(src, 100);
  ASSERT_FALSE(all.has_value());
  EXPECT_EQ(all.error(), ErrUnexpectedEOF);
}

// The propagation macros, in functions that return a Status or a Result.
Result<int> Half(int v) {
  if (v % 2 != 0) return Fail(ErrorCode::kInvalidArgument, "odd: " + std::to_string(v));
  return v / 2;
}

Result<int> Quarter(int v) {
  // Quarter(6): Half(6) gives 3, and Half(3) fails with "odd: 3", which ends Quarter.
  QUARRIX_ASSIGN_OR_RETURN(int half, Half(v));
  // The macro can also assign into a variable that already exists.
  QUARRIX_ASSIGN_OR_RETURN(half, Half(half));
  return half;
}

Status CheckQuarter(int v, int& out) {
  // RETURN_IF_ERROR accepts a Result<int> and discards its value; CheckQuarter(7) returns here, so
  // out keeps -1.
  QUARRIX_RETURN_IF_ERROR(Half(v));
  QUARRIX_ASSIGN_OR_RETURN(out, Quarter(v));
  // For v = 0 both halvings succeed, out becomes 0, and this step fails with "not positive".
  QUARRIX_RETURN_IF_ERROR(out > 0 ? Ok() : Status(Fail("not positive")));
  return Ok();
}

TEST(PropagateTest, TheFirstErrorEndsTheFunction) {
  EXPECT_EQ(Quarter(12), 3);
  EXPECT_EQ(Quarter(6).error().message(), "odd: 3");
  int out = -1;
  EXPECT_TRUE(CheckQuarter(8, out).has_value());
  EXPECT_EQ(out, 2);
  out = -1;
  EXPECT_EQ(CheckQuarter(7, out).error().message(), "odd: 7");
  EXPECT_EQ(out, -1);
  EXPECT_EQ(CheckQuarter(0, out).error().message(), "not positive");
}

TEST(PropagateTest, AStatusFromAnyResult) {
  Error shared("shared");
  Result<std::string> failed = Fail(shared);
  // A Status built from a failed Result<std::string> keeps only the error.
  Status from_failed(failed);
  ASSERT_FALSE(from_failed.has_value());
  EXPECT_EQ(from_failed.error(), shared);
  EXPECT_TRUE(Status(Result<int>(4)).has_value());
  // A Status can also be built from a temporary Result.
  Status moved{Result<int>(Fail(shared))};
  EXPECT_EQ(moved.error(), shared);
}

}  // namespace
}  // namespace quarrix
