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
  ~FileSource() override { ::close(fd_); }
  int64_t Size() const override { return size_; }
  quarrix::Result<size_t> ReadAt(std::span<char> buf, int64_t off) override {
    size_t done = 0;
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

}  // namespace

std::shared_ptr<ContentSource> StringContent(
    std::shared_ptr<const std::string> bytes) {
  return std::make_shared<StringSource>(std::move(bytes));
}

quarrix::Result<std::shared_ptr<ContentSource>> FileContent(
    const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return quarrix::Fail("open " + path + ": " + std::strerror(errno));
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    std::string why = std::strerror(errno);
    ::close(fd);
    return quarrix::Fail("stat " + path + ": " + why);
  }
  return std::shared_ptr<ContentSource>(
      std::make_shared<FileSource>(fd, static_cast<int64_t>(st.st_size)));
}

}  // namespace sandbox
