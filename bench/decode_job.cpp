// Decodes a job reply that lists many files, as the client does with the
// service's answer: the first JSON value of the body, then the record.
// Reports the reply's size, the time and the process's peak memory.
//
//   decode_job [FILES]      FILES: 1,400,000 unless given
#include <malloc.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>

#include "json/reader.h"
#include "quarrix/export_job.h"

namespace {

std::string Reply(long files) {
  std::string s = R"({"id":"job-0001","status":"done","download_url":"https://dl.example/job-0001.zip",)"
                  R"("download_content":{)";
  char entry[64];
  for (long i = 0; i < files; ++i) {
    std::snprintf(entry, sizeof entry, "%s\"%lx\":%ld", i ? "," : "", i, i % 10);
    s += entry;
  }
  s += R"(},"price":1999})";
  return s;
}

// The body as the network gives it: in pieces.
class Pieces : public quarrix::Reader {
 public:
  explicit Pieces(const std::string& s) : s_(s) {}
  quarrix::Result<size_t> Read(std::span<char> buf) override {
    size_t n = std::min({buf.size(), s_.size() - off_, size_t{16384}});
    s_.copy(buf.data(), n, off_);
    off_ += n;
    return n;
  }

 private:
  const std::string& s_;
  size_t off_ = 0;
};

// Bytes the allocator hands out at this moment.
long InUseKb() { return static_cast<long>(mallinfo2().uordblks / 1024); }

long PeakKb() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  return ru.ru_maxrss;
}

}  // namespace

int main(int argc, char** argv) {
  long files = argc > 1 ? std::atol(argv[1]) : 1'400'000;
  std::string reply = Reply(files);
  long before_kb = PeakKb();
  long in_use_kb = InUseKb();
  auto start = std::chrono::steady_clock::now();
  Pieces body(reply);
  auto text = quarrix::json::ReadFirstValue(body);
  quarrix::ExportJob job;
  auto st = text && *text ? job.UnmarshalJSON(**text) : quarrix::Status(quarrix::Ok());
  double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (!text || !st) {
    std::fprintf(stderr, "%s\n", (!text ? text.error() : st.error()).message().c_str());
    return 1;
  }
  text->reset();  // the reply's first value, copied out of the body
  std::printf("reply_bytes=%zu files=%zu seconds=%.3f peak_rss_kb=%ld (reply alone %ld, the decoded job %ld)\n",
              reply.size(), job.Download_content.size(), secs, PeakKb(), before_kb, InUseKb() - in_use_kb);
  return 0;
}
