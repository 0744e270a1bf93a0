// Raw deflate decoding with an input buffer of fixed size, so that a
// deflated entry costs the same memory whatever its length. Two decoders
// sit behind one interface: ISA-L's igzip, the fast one that entries use,
// and zlib's inflate.
#ifndef QX_ZIP_INFLATER_H_
#define QX_ZIP_INFLATER_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

namespace quarrix::zip {

class Inflater {
 public:
  static constexpr size_t kInputChunk = 32 * 1024;

  virtual ~Inflater() = default;

  // Where the next input goes. REQUIRES: input_empty().
  std::span<char> InputBuffer() { return {input_.get(), kInputChunk}; }
  // Hands the first n bytes of InputBuffer() to the decoder.
  virtual void SetInput(size_t n) = 0;
  // Input bytes the decoder has not taken yet. A decoder may have taken
  // bytes that it has not decoded yet: an empty input does not mean that
  // Inflate has nothing more to give.
  virtual size_t input_left() const = 0;
  bool input_empty() const { return input_left() == 0; }
  // The deflate stream's final block has been decoded and handed out.
  virtual bool ended() const = 0;

  struct Step {
    size_t produced = 0;
    bool error = false;  // corrupt data (or the decoder could not start)
  };
  // Decodes into `out` as far as the input allows.
  // REQUIRES: !ended(); out.size() fits in 32 bits.
  virtual Step Inflate(std::span<char> out) = 0;

 protected:
  Inflater() : input_(std::make_unique_for_overwrite<char[]>(kInputChunk)) {}
  char* input() { return input_.get(); }

 private:
  std::unique_ptr<char[]> input_;
};

enum class InflaterKind { kIsal, kZlib };

// A decoder of the given kind; ISA-L unless told otherwise.
std::unique_ptr<Inflater> NewInflater(InflaterKind kind = InflaterKind::kIsal);

// The CRC-32 of ZIP (and gzip) over `data`, continuing from `crc`.
uint32_t Crc32(uint32_t crc, std::span<const char> data);

}  // namespace quarrix::zip

#endif  // QX_ZIP_INFLATER_H_
