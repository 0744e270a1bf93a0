// Raw deflate decoding (zlib) with an input buffer of fixed size, so that a
// deflated entry costs the same memory whatever its length.
#ifndef QX_ZIP_INFLATER_H_
#define QX_ZIP_INFLATER_H_

#include <zlib.h>

#include <cstddef>
#include <memory>
#include <span>

namespace quarrix::zip {

class Inflater {
 public:
  static constexpr size_t kInputChunk = 32 * 1024;

  Inflater();
  ~Inflater();
  Inflater(const Inflater&) = delete;
  Inflater& operator=(const Inflater&) = delete;

  // Where the next input goes. REQUIRES: input_empty().
  std::span<char> InputBuffer() { return {input_.get(), kInputChunk}; }
  // Hands the first n bytes of InputBuffer() to the decoder.
  void SetInput(size_t n);
  bool input_empty() const { return zs_.avail_in == 0; }
  // The deflate stream's final block has been decoded.
  bool ended() const { return ended_; }

  struct Step {
    size_t produced = 0;
    bool error = false;  // corrupt data (or zlib could not start)
  };
  // Decodes into `out` as far as the input allows.
  // REQUIRES: !ended(); out.size() fits in 32 bits.
  Step Inflate(std::span<char> out);

 private:
  z_stream zs_{};
  bool ready_ = false;
  bool ended_ = false;
  std::unique_ptr<char[]> input_;
};

}  // namespace quarrix::zip

#endif  // QX_ZIP_INFLATER_H_
