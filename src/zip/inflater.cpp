#include "zip/inflater.h"

namespace quarrix::zip {

Inflater::Inflater() : input_(std::make_unique<char[]>(kInputChunk)) {
  // Negative window bits: raw deflate, as ZIP stores it (no zlib header).
  ready_ = inflateInit2(&zs_, -MAX_WBITS) == Z_OK;
}

Inflater::~Inflater() {
  if (ready_) inflateEnd(&zs_);
}

void Inflater::SetInput(size_t n) {
  zs_.next_in = reinterpret_cast<Bytef*>(input_.get());
  zs_.avail_in = static_cast<uInt>(n);
}

Inflater::Step Inflater::Inflate(std::span<char> out) {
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

}  // namespace quarrix::zip
