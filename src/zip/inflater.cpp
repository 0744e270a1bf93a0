#include "zip/inflater.h"

#include <isa-l/crc.h>
#include <isa-l/igzip_lib.h>
#include <zlib.h>

namespace quarrix::zip {
namespace {

class ZlibInflater : public Inflater {
 public:
  ZlibInflater() {
    // Negative window bits: raw deflate, as ZIP stores it (no zlib header).
    ready_ = inflateInit2(&zs_, -MAX_WBITS) == Z_OK;
  }
  ~ZlibInflater() override {
    if (ready_) inflateEnd(&zs_);
  }

  void SetInput(size_t n) override {
    zs_.next_in = reinterpret_cast<Bytef*>(input());
    zs_.avail_in = static_cast<uInt>(n);
  }
  size_t input_left() const override { return zs_.avail_in; }
  bool ended() const override { return ended_; }

  Step Inflate(std::span<char> out) override {
    if (!ready_) return {0, true};
    zs_.next_out = reinterpret_cast<Bytef*>(out.data());
    zs_.avail_out = static_cast<uInt>(out.size());
    int rc = inflate(&zs_, Z_NO_FLUSH);
    size_t produced = out.size() - zs_.avail_out;
    if (rc == Z_STREAM_END) ended_ = true;
    // Z_BUF_ERROR only says that no progress was possible: more input needed.
    bool error = rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR;
    return {produced, error};
  }

 private:
  z_stream zs_{};
  bool ready_ = false;
  bool ended_ = false;
};

// igzip keeps up to 8 input bytes in its bit buffer beyond what it has
// decoded; they are never lost, since the input handed to it ends with the
// entry's compressed data, and what follows is read on its own.
class IsalInflater : public Inflater {
 public:
  // Not zeroed: isal_inflate_init sets what decoding reads, and an archive
  // of many small entries would otherwise clear ~100 KB per entry.
  IsalInflater() : st_(new inflate_state) {
    isal_inflate_init(st_.get());
    st_->crc_flag = ISAL_DEFLATE;  // raw deflate; the CRC is the reader's
  }

  void SetInput(size_t n) override {
    st_->next_in = reinterpret_cast<uint8_t*>(input());
    st_->avail_in = static_cast<uint32_t>(n);
  }
  size_t input_left() const override { return st_->avail_in; }
  bool ended() const override { return st_->block_state == ISAL_BLOCK_FINISH; }

  Step Inflate(std::span<char> out) override {
    st_->next_out = reinterpret_cast<uint8_t*>(out.data());
    st_->avail_out = static_cast<uint32_t>(out.size());
    int rc = isal_inflate(st_.get());
    size_t produced = out.size() - st_->avail_out;
    return {produced, rc < 0};
  }

 private:
  std::unique_ptr<inflate_state> st_;  // large: about 100 KB
};

}  // namespace

std::unique_ptr<Inflater> NewInflater(InflaterKind kind) {
  if (kind == InflaterKind::kZlib) return std::make_unique<ZlibInflater>();
  return std::make_unique<IsalInflater>();
}

uint32_t Crc32(uint32_t crc, std::span<const char> data) {
  return crc32_gzip_refl(crc, reinterpret_cast<const unsigned char*>(data.data()),
                         data.size());
}

}  // namespace quarrix::zip
