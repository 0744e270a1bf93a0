// The program's files on a real disk: the order of its writes, flushes and
// names as the kernel sees them, and a disk that fills up mid-way.
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>

#include <gtest/gtest.h>

#include "qrx/run_program.h"
#include "sandbox/service.h"
#include "tests/support/files.h"

namespace qrx {
namespace {

using quarrix::testing::FilesBelow;
using quarrix::testing::ReadFileText;
using quarrix::testing::ScratchDir;
using testing::ProgramRun;
using testing::RunQrx;
using testing::RunSpec;

class DiskTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sandbox::ServiceOptions opt;
    opt.token = "tok";
    service_ = std::make_unique<sandbox::Service>(opt);
    ASSERT_TRUE(service_->Start());
  }
  // An export of separate files (the model, then its 4 buildings) into out/.
  RunSpec Export(const std::string& out) const {
    RunSpec spec;
    spec.args = {"export", "--center", "13.4,52.52", "--size", "100,100", "--separate-files", "--output", out};
    spec.env = {"QUARRIX_API_TOKEN=tok", "QUARRIX_BASE_URL=" + service_->api_url()};
    spec.cwd = dir_.path();
    return spec;
  }
  // The result files in the archive's order, below the output folder.
  std::vector<std::string> Order(const std::string& id) const {
    return {id + "/" + id + ".stl", id + "/buildings/building_001.stl", id + "/buildings/building_002.stl",
            id + "/buildings/building_003.stl", id + "/buildings/building_004.stl"};
  }

  std::unique_ptr<sandbox::Service> service_;
  ScratchDir dir_{"qx-disk"};
};

// One system call of the program's main thread, as strace shows it.
struct Call {
  std::string name, args;
  long result = 0;
};

// The main thread's calls from an strace -f log (the pid of the first
// line), and the flushes of files that other threads make for it, each with
// its interrupted calls joined with their resumption.
std::vector<Call> MainThreadCalls(const std::string& log) {
  std::istringstream in(log);
  std::string line, pid;
  std::map<std::string, std::string> pending;  // by pid
  std::vector<Call> calls;
  static const std::regex kCall(R"(^(\w+)\((.*)\)\s+= (-?\d+).*$)");
  static const std::regex kResumed(R"(^<\.\.\. \w+ resumed>(.*)$)");
  while (std::getline(in, line)) {
    size_t sp = line.find(' ');
    if (sp == std::string::npos) continue;
    if (pid.empty()) pid = line.substr(0, sp);
    std::string who = line.substr(0, sp);
    std::string rest = line.substr(sp + 1);
    while (!rest.empty() && rest[0] == ' ') rest.erase(0, 1);
    std::smatch m;
    if (rest.ends_with("<unfinished ...>")) {
      pending[who] = rest.substr(0, rest.size() - 16);
      continue;
    }
    if (std::regex_match(rest, m, kResumed)) {
      rest = pending[who] + m[1].str();
      pending.erase(who);
    }
    if (!std::regex_match(rest, m, kCall)) continue;
    if (who == pid || m[1] == "fdatasync") calls.push_back({m[1], m[2], std::stol(m[3])});
  }
  return calls;
}

// The order that makes a final name safe after a power loss, as the kernel
// sees it: every file is written without a name, its data is flushed, only
// then is it linked under its name, and the folders are flushed after the
// last link, before the program reports success by ending with 0.
TEST_F(DiskTest, TheKernelSeesWritesThenFlushesThenNamesThenFolders) {
  if (access("/usr/bin/strace", X_OK) != 0) GTEST_SKIP() << "strace is not installed (scripts/install-deps.sh)";
  std::string log = dir_.path() + "/strace.log";
  RunSpec spec = Export("out");
  // A sanitized build's leak checker cannot stop the world under a tracer.
  spec.env.push_back("ASAN_OPTIONS=detect_leaks=0");
  spec.wrapper = {"/usr/bin/strace", "-f", "-qq", "-o", log, "-e",
                  "trace=openat,openat2,write,close,linkat,renameat2,rename,unlink,unlinkat,fdatasync,fsync,syncfs,io_uring_enter,"
                  "sync_file_range"};
  ProgramRun run = RunQrx(spec);
  ASSERT_EQ(run.status, 0) << run.err;
  std::string id = service_->JobIds().back();
  std::vector<Call> calls = MainThreadCalls(ReadFileText(log));
  ASSERT_FALSE(calls.empty());

  std::map<long, std::string> open_files;  // descriptor -> what it is: "tmp" or the directory
  std::map<long, bool> written, flushed;   // of unnamed files, by descriptor
  std::vector<std::string> linked, dirs_synced;
  size_t last_link = 0, first_dir_sync_after_links = 0;
  for (size_t i = 0; i < calls.size(); ++i) {
    const Call& c = calls[i];
    SCOPED_TRACE(c.name + "(" + c.args + ") = " + std::to_string(c.result));
    if ((c.name == "openat" || c.name == "openat2") && c.result >= 0) {
      // Folders are opened by path only where the user named them, below
      // that relative to a folder held open.
      std::smatch m;
      ASSERT_TRUE(std::regex_search(c.args, m, std::regex(R"re(^(AT_FDCWD|\d+), "([^"]*)")re")));
      std::string path = m[2];
      if (m[1] != "AT_FDCWD") path = open_files[std::stol(m[1])] + "/" + path;
      if (c.args.find("O_TMPFILE") != std::string::npos) {
        open_files[c.result] = "tmp";
        written[c.result] = flushed[c.result] = false;
      } else if (c.args.find("O_DIRECTORY") != std::string::npos) {
        open_files[c.result] = path;
      }
    } else if (c.name == "write" && open_files.count(std::stol(c.args)) && open_files[std::stol(c.args)] == "tmp") {
      long fd = std::stol(c.args);
      EXPECT_FALSE(flushed[fd]) << "written after its flush";
      written[fd] = true;
    } else if (c.name == "fdatasync" && c.result == 0) {
      flushed[std::stol(c.args)] = true;
    } else if (c.name == "io_uring_enter" && c.result > 0) {
      // The flushes of a batch's files, issued together: the program's only
      // ring is for them.
      for (auto& [fd, w] : written) flushed[fd] = flushed[fd] || w;
    } else if (c.name == "syncfs") {
      ADD_FAILURE() << "a flush of a whole file system waits for other programs' data too";
    } else if (c.name == "linkat") {
      // The unnamed file by its descriptor, or by its link in /proc where
      // the kernel asks for a privilege to do that.
      std::smatch m;
      ASSERT_TRUE(std::regex_search(c.args, m, std::regex(R"re(^(\d+), "", (\d+), "([^"]*)", AT_EMPTY_PATH)re")) ||
                  std::regex_search(c.args, m, std::regex(R"re("/proc/self/fd/(\d+)", (\d+), "([^"]*)")re")));
      long fd = std::stol(m[1]);
      EXPECT_TRUE(written[fd]);
      EXPECT_TRUE(flushed[fd]) << "named before its data was flushed";
      EXPECT_EQ(c.result, 0);
      linked.push_back(open_files[std::stol(m[2])] + "/" + m[3].str());
      last_link = i;
    } else if (c.name == "fsync" && open_files.count(std::stol(c.args))) {
      dirs_synced.push_back(open_files[std::stol(c.args)]);
      if (first_dir_sync_after_links == 0 && !linked.empty()) first_dir_sync_after_links = i;
    } else if (c.name == "close") {
      open_files.erase(std::stol(c.args));
    } else if (c.name == "rename" || c.name == "renameat2" || c.name == "unlink" || c.name == "unlinkat") {
      ADD_FAILURE() << "no temporary name to rename or remove";
    }
  }
  std::vector<std::string> want;
  for (const auto& f : Order(id)) want.push_back("out/" + f);
  EXPECT_EQ(linked, want);
  EXPECT_GT(first_dir_sync_after_links, last_link);
  std::sort(dirs_synced.begin(), dirs_synced.end());
  // The folders made on the way too, out/ in the working directory included.
  EXPECT_EQ(dirs_synced, (std::vector<std::string>{".", "out", "out/" + id, "out/" + id + "/buildings"}));
  for (const auto& f : Order(id)) EXPECT_TRUE(std::ifstream(dir_.path() + "/out/" + f).good()) << f;
}

// A small file system filled mid-way: the error names the file that did not
// fit, the files before it are there whole, nothing partial or hidden is
// left, and no space is held by anything but those files.
TEST_F(DiskTest, AFullDiskMidWay) {
  std::string mnt = dir_.path() + "/mnt";
  ASSERT_EQ(mkdir(mnt.c_str(), 0755), 0);
  // 6 pages: the model (5) and one building (1) fit, the second does not.
  if (mount("tmpfs", mnt.c_str(), "tmpfs", 0, "size=24k") != 0) {
    GTEST_SKIP() << "cannot mount a small tmpfs here (needs root in a mount namespace of its own): "
                 << std::strerror(errno);
  }
  struct Unmount {
    std::string path;
    ~Unmount() { umount2(path.c_str(), MNT_DETACH); }
  } unmount{mnt};

  ProgramRun run = RunQrx(Export("mnt/out"));
  std::string id = service_->JobIds().back();
  std::vector<std::string> order = Order(id);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "could not download file buildings/building_002.stl: write mnt/out/" + order[2] +
                         ": no space left on device\n");
  std::vector<std::string> kept = {"out/" + order[0], "out/" + order[1]};
  std::sort(kept.begin(), kept.end());
  EXPECT_EQ(FilesBelow(mnt), kept);
  ScratchDir whole("qx-disk-whole");
  // The kept files are whole: as a second run into a roomy folder writes them.
  RunSpec again = Export(whole.path());
  ASSERT_EQ(RunQrx(again).status, 0);
  std::string id2 = service_->JobIds().back();
  EXPECT_EQ(ReadFileText(mnt + "/out/" + order[1]), ReadFileText(whole.path() + "/" + Order(id2)[1]));
  std::string model = ReadFileText(mnt + "/out/" + order[0]);
  EXPECT_EQ(model.size(), ReadFileText(whole.path() + "/" + Order(id2)[0]).size());

  // The space in use is that of the kept files, to the page.
  struct statvfs fs {};
  ASSERT_EQ(statvfs(mnt.c_str(), &fs), 0);
  uint64_t used = (fs.f_blocks - fs.f_bfree) * fs.f_frsize, pages = 0;
  for (const auto& f : kept) pages += (ReadFileText(mnt + "/" + f).size() + 4095) / 4096;
  EXPECT_EQ(used, pages * 4096);
}

}  // namespace
}  // namespace qrx
