/*
 * Provides ContentSource implementations that serve bytes by offset: an in-memory string, an open
 * file, and a zip-like archive computed as it is read. Each reports a fixed Size and fills a
 * buffer through ReadAt, returning fewer bytes than asked at the end and 0 at or past it. The
 * factory functions hand them out as shared pointers, so several readers can hold one source.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "sandbox/serve_content.h"

namespace sandbox {
namespace {

class StringSource : public ContentSource {
 public:
  explicit StringSource(std::shared_ptr<const std::string> bytes)
      : bytes_(std::move(bytes)) {}
  int64_t Size() const override { return static_cast<int64_t>(bytes_->size()); }
  quarrix::Result<size_t> ReadAt(std::span<char> buf, int64_t off) override {
    if (off < 0) return quarrix::Fail("negative offset");
    // An offset at or past the end reads nothing instead of failing, so callers detect the end by
    // a zero count.
    if (off >= Size()) return 0;
    size_t n = std::min(buf.size(), bytes_->size() - static_cast<size_t>(off));
    std::memcpy(buf.data(), bytes_->data() + off, n);
    return n;
  }

 private:
  std::shared_ptr<const std::string> bytes_;
};

class FileSource : public ContentSource {
 public:
  FileSource(int fd, int64_t size) : fd_(fd), size_(size) {}
  // The source owns the descriptor that FileContent opened and closes it when the last shared
  // pointer is released.
  ~FileSource() override { ::close(fd_); }
  int64_t Size() const override { return size_; }
  quarrix::Result<size_t> ReadAt(std::span<char> buf, int64_t off) override {
    size_t done = 0;
    // pread may return fewer bytes than asked, so the loop continues until the buffer is full or
    // end of file cuts it short, retrying on EINTR.
    while (done < buf.size()) {
      ssize_t n = ::pread(fd_, buf.data() + done, buf.size() - done, off + done);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return quarrix::Fail(std::string("read: ") + std::strerror(errno));
      if (n == 0) break;
      done += static_cast<size_t>(n);
    }
    return done;
  }

 private:
  int fd_;
  int64_t size_;
};

// An archive that is nothing but a central directory of `dir` bytes: one
// header with a 65,535-byte name after the other up to its end, then the
// end record claiming them. Made up as it is read.
class ClaimedDirectorySource : public ContentSource {
 public:
  explicit ClaimedDirectorySource(uint32_t dir) : dir_(dir) {
    Put32(header_, 0, 0x02014b50);
    Put16(header_, 28, kNameLen);
    Put32(end_, 0, 0x06054b50);
    // The claimed entry count is dir / kHeaderLen capped at 0xFFFE, e.g. 100 for a 4,600-byte
    // directory.
    uint16_t count = static_cast<uint16_t>(std::min<uint32_t>(0xFFFE, dir / kHeaderLen));
    Put16(end_, 8, count);
    Put16(end_, 10, count);
    Put32(end_, 12, dir);
    Put32(end_, 16, 0);
  }
  int64_t Size() const override { return int64_t{dir_} + kEndLen; }
  quarrix::Result<size_t> ReadAt(std::span<char> buf, int64_t off) override {
    if (off < 0) return quarrix::Fail("negative offset");
    // The count is whatever remains past off, clamped to [0, buf.size()], and At produces each
    // byte.
    size_t n = static_cast<size_t>(std::clamp<int64_t>(Size() - off, 0, buf.size()));
    for (size_t i = 0; i < n; ++i) buf[i] = At(off + static_cast<int64_t>(i));
    return n;
  }

 private:
  static constexpr int kHeaderLen = 46, kEndLen = 22, kNameLen = 65535;
  static void Put16(unsigned char* p, int at, uint16_t v) {
    p[at] = v & 0xFF;
    p[at + 1] = v >> 8;
  }
  static void Put32(unsigned char* p, int at, uint32_t v) {
    Put16(p, at, v & 0xFFFF);
    Put16(p, at + 2, v >> 16);
  }
  char At(int64_t pos) const {
    if (pos >= dir_) return static_cast<char>(end_[pos - dir_]);
    // Below dir_ the bytes repeat in periods of 46 + 65,535: position 65,581 starts a fresh
    // header, and position 50 falls inside a name and reads 'n'.
    int64_t in = pos % (kHeaderLen + kNameLen);
    return in < kHeaderLen ? static_cast<char>(header_[in]) : 'n';
  }

  uint32_t dir_;
  unsigned char header_[kHeaderLen] = {};
  unsigned char end_[kEndLen] = {};
};

}  // namespace

std::shared_ptr<ContentSource> ClaimedDirectoryContent(uint32_t dir_bytes) {
  return std::make_shared<ClaimedDirectorySource>(dir_bytes);
}

std::shared_ptr<ContentSource> StringContent(
    std::shared_ptr<const std::string> bytes) {
  return std::make_shared<StringSource>(std::move(bytes));
}

quarrix::Result<std::shared_ptr<ContentSource>> FileContent(
    const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return quarrix::Fail("open " + path + ": " + std::strerror(errno));
  struct stat st {};
  // The size is taken once here; the descriptor is closed before failing so that it does not leak.
  if (::fstat(fd, &st) != 0) {
    std::string why = std::strerror(errno);
    ::close(fd);
    return quarrix::Fail("stat " + path + ": " + why);
  }
  return std::shared_ptr<ContentSource>(
      std::make_shared<FileSource>(fd, static_cast<int64_t>(st.st_size)));
}

}  // namespace sandbox
