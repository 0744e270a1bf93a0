/*
 * Tests of downloading an export job's files from a zip archive served by a local HTTP server. The
 * DownloadTest fixture writes files_ into an archive, serves it through one sandbox::Resource
 * behind a sandbox::Server, and points job_ at it. Each test calls Download, DownloadFile,
 * ReadFile, or DownloadAll/DownloadOne directly, then checks the tree on disk, the error text and
 * the resource's request statistics. Callbacks records on which threads and in what order progress
 * and retry callbacks arrived. RaceTest runs two downloads into one folder, and OrderTest swaps in
 * a recording file system to check the order of creating, flushing, naming and folder syncing.
 */
#include <dirent.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "base/strings.h"
#include "local/posix_file_system.h"
#include "local/recording_file_system.h"
#include "quarrix/entry_pipeline.h"
#include "quarrix/export_job.h"
#include "quarrix/job_download.h"
#include "sandbox/http_server.h"
#include "sandbox/serve_content.h"
#include "tests/support/fake_clock.h"
#include "tests/support/files.h"
#include "zip/archive.h"
#include "zip/memory_source.h"
#include "zip/writer.h"

namespace quarrix {
namespace {

using testing::ReadFileText;
using testing::Text;
using testing::Tree;

// Each test starts with a fresh temporary folder, a four-file archive already served and a job
// named "job1" in state "done" that lists every file. Tests may replace the archive, the options
// or the listed names afterwards.
class DownloadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp fills in the XXXXXX in place, so the template must be a writable array rather than a
    // string literal.
    char tmpl[] = "/tmp/qx-download-XXXXXX";
    dir_ = mkdtemp(tmpl);
    files_ = {
        {"job1.stl", Text(70000, 1)},
        {"buildings/b1.stl", Text(3000, 2), 0},
        {"buildings/b2.stl", Text(5000, 3), 8, true},
        {"readme.txt", "hello"},
    };
    // Serve must come before StartServer, because the server's handler dereferences resource_ on
    // every request.
    Serve(zip::WriteArchive(files_));
    StartServer();
    job_.Id = "job1";
    job_.Status = "done";
    // Download_content decides which names are fetched and how many, and its size chooses between
    // the one-stream and the two-thread path. The sizes stored here are the real uncompressed
    // sizes.
    for (const auto& f : files_) job_.Download_content[f.name] = static_cast<int64_t>(f.data.size());
  }
  // rm -rf through the shell removes everything, including read-only or hidden leftovers a failed
  // test may leave.
  void TearDown() override { std::system(("rm -rf " + dir_).c_str()); }

  // A new server for the archive, the job's download pointing at it. A test
  // that counts what reached the client stops the server first: a handler
  // counts its reply once its connection is gone.
  void StartServer() {
    // The handler reads resource_ at request time, so later calls to Serve change what this server
    // answers without restarting it.
    server_ = std::make_unique<sandbox::Server>(
        [this](const sandbox::Request& r, sandbox::Conn& c) { resource_->Serve(r, c); });
    ASSERT_TRUE(server_->Start());
    // The URL carries the new server's port, so after each StartServer the job talks only to the
    // newest server.
    job_.Download_url = *Url::Parse(server_->url() + "/a.zip");
  }

  // Takes the bytes by value, so a caller passing *archive_ gets a copy made before archive_ is
  // replaced. Reuses the existing Resource so the running server's handler keeps pointing at live
  // content.
  void Serve(std::string bytes, sandbox::ServeOptions opt = DefaultOptions()) {
    archive_ = std::make_shared<const std::string>(std::move(bytes));
    if (resource_) {
      resource_->SetContent(archive_);
      resource_->SetOptions(opt);
      // Statistics restart at zero, so each case counts only its own requests.
      resource_->ResetStats();
    } else {
      resource_ = std::make_unique<sandbox::Resource>(archive_, opt);
    }
  }
  // Validators served with every reply. The "range ignored" case below expects a change to be
  // detected across requests when ranges are not honoured.
  static sandbox::ServeOptions DefaultOptions() {
    sandbox::ServeOptions opt;
    opt.etag = "\"a1\"";
    opt.last_modified = "Tue, 15 Dec 2026 10:00:00 GMT";
    return opt;
  }
  // Maps success to an empty string, so a single EXPECT_EQ both checks for success and prints the
  // message on failure.
  std::string Err(const Status& st) { return st ? "" : st.error().message(); }
  // Options whose pauses before another attempt take no time.
  static DownloadOptions NoPauses() {
    DownloadOptions opts;
    // With a fake clock, the waits between attempts after a dropped stream pass instantly, so
    // resumption cases do not slow the suite.
    opts.clock = std::make_shared<testing::FakeClock>();
    return opts;
  }

  std::string dir_;
  std::vector<zip::FileSpec> files_;
  std::shared_ptr<const std::string> archive_;
  std::unique_ptr<sandbox::Resource> resource_;
  std::unique_ptr<sandbox::Server> server_;
  ExportJob job_;
};

// What a download's callbacks report: the threads they ran on, the files
// progress was reported for in turn, the last count of each, whether a
// count ever went back, and the retry notices.
struct Callbacks {
  // Every thread that ran a callback. Tests compare this with the test thread's id alone.
  std::set<std::thread::id> callers;
  // One element per run of consecutive reports for the same file. Progress a, a, b, a gives {a, b,
  // a}, so any interleaving of files shows up.
  std::vector<std::string> shown;
  // The last count reported per file, which a complete download leaves equal to the file's size.
  std::map<std::string, int64_t> written;
  // Sticky: once a count is lower than the one before it for the same file, it stays true.
  bool went_back = false;
  int notices = 0;

  void Watch(DownloadOptions& opts) {
    opts.progress = [this](const DownloadProgress& p) {
      callers.insert(std::this_thread::get_id());
      if (shown.empty() || shown.back() != p.name) shown.emplace_back(p.name);
      int64_t& last = written[std::string(p.name)];
      // operator[] starts a new name at 0, so a file's first report can never count as going back.
      went_back = went_back || p.written < last;
      last = p.written;
    };
    opts.retrying = [this](const DownloadRetry&) {
      callers.insert(std::this_thread::get_id());
      ++notices;
    };
  }
};

// Four listed entries take the multi-entry path, yet all of them still come from a single range
// stream because the entries lie next to each other in the archive.
TEST_F(DownloadTest, CopiesEveryListedFileWithOneStreamForContiguousEntries) {
  ASSERT_EQ(Err(job_.Download(dir_)), "");
  EXPECT_EQ(Tree(dir_), (std::vector<std::string>{"job1/", "job1/buildings/", "job1/buildings/b1.stl",
                                                   "job1/buildings/b2.stl", "job1/job1.stl",
                                                   "job1/readme.txt"}));
  for (const auto& f : files_) EXPECT_EQ(ReadFileText(dir_ + "/job1/" + f.name), f.data) << f.name;
  auto stats = resource_->stats();
  // The one plain request is the first GET that opens the archive. Every later read is a range
  // request.
  EXPECT_EQ(stats.plain_requests, 1);
  // The tail, the directory, then every entry from one stream.
  EXPECT_EQ(stats.range_requests, 3);
  ASSERT_EQ(stats.log.size(), 4u);
  // The tail read covers the last 1024 bytes. ALongCommentCostsOneMoreRequest shows what happens
  // when the directory's end lies further back.
  EXPECT_EQ(stats.log[1].range, "bytes=" + std::to_string(archive_->size() - 1024) + "-");
  EXPECT_EQ(stats.log[3].range, "bytes=0-");
  // No request to the download host carries an Authorization header.
  for (const auto& rec : stats.log) EXPECT_FALSE(rec.authorization);
}

// DownloadFile goes through DownloadOne, which writes the named entry to exactly the given path,
// creating the missing "out" folder on the way.
TEST_F(DownloadTest, DownloadFileWritesOneEntryUnderTheGivenPath) {
  std::string target = dir_ + "/out/model.stl";
  ASSERT_EQ(Err(job_.DownloadFile("job1.stl", target)), "");
  EXPECT_EQ(ReadFileText(target), files_[0].data);

  // An existing output file fails after the archive was opened, untouched.
  resource_->ResetStats();
  auto st = job_.DownloadFile("readme.txt", target);
  EXPECT_EQ(Err(st), "could not download file readme.txt: file " + target + " already exists");
  EXPECT_EQ(ReadFileText(target), files_[0].data);
  // Exactly one plain request after the reset means the archive was opened before the existing
  // target stopped the download.
  EXPECT_EQ(resource_->stats().plain_requests, 1);
}

// The first download creates job1.stl and then fails at readme.txt. The file written before the
// failure stays, which is why the second part must unlink it.
TEST_F(DownloadTest, ExistingFilesAreNeverReplaced) {
  ASSERT_EQ(mkdir((dir_ + "/job1").c_str(), 0777), 0);
  { std::ofstream(dir_ + "/job1/readme.txt") << "mine"; }
  auto st = job_.Download(dir_);
  EXPECT_EQ(Err(st), "could not download file readme.txt: file " + dir_ + "/job1/readme.txt already exists");
  EXPECT_EQ(ReadFileText(dir_ + "/job1/readme.txt"), "mine");

  // A symbolic link at the target is something, and is not followed.
  std::string victim = dir_ + "/victim";
  { std::ofstream(victim) << "precious"; }
  // A single listed name takes the one-stream path.
  job_.Download_content = {{"job1.stl", 0}};
  ASSERT_EQ(unlink((dir_ + "/job1/job1.stl").c_str()), 0);  // written before readme.txt failed
  ASSERT_EQ(symlink(victim.c_str(), (dir_ + "/job1/job1.stl").c_str()), 0);
  // A symbolic link, even one pointing to an existing file, counts as an existing target and is
  // refused with "already exists".
  EXPECT_NE(Err(job_.Download(dir_)).find("already exists"), std::string::npos);
  EXPECT_EQ(ReadFileText(victim), "precious");
}

// Each bad name is added to the four good ones. The empty tree afterwards shows the names are
// checked against the archive before even the job folder is made.
TEST_F(DownloadTest, NamesTheArchiveCannotServeFailBeforeAnythingIsWritten) {
  struct Case { const char* name; const char* want; };
  const Case cases[] = {
      {"nope.stl", "could not download file nope.stl: open nope.stl: file does not exist"},
      {"../evil.stl", "could not download file ../evil.stl: open ../evil.stl: invalid argument"},
      {"/etc/evil.stl", "could not download file /etc/evil.stl: open /etc/evil.stl: invalid argument"},
      {"buildings/../../x", "could not download file buildings/../../x: open buildings/../../x: invalid argument"},
  };
  for (const auto& c : cases) {
    job_.Download_content[c.name] = 1;
    EXPECT_EQ(Err(job_.Download(dir_)), c.want);
    EXPECT_TRUE(Tree(dir_).empty()) << c.name;
    job_.Download_content.erase(c.name);
  }
}

TEST_F(DownloadTest, JobIdsThatLeaveTheOutputDirectoryAreRefusedBeforeAnyRequest) {
  using namespace std::string_literals;
  // Covers parent and current folder, separators of both kinds, an absolute path, the empty id, an
  // embedded NUL and terminal control sequences. EscapeControls keeps the failure message
  // printable.
  for (const std::string& id : {".."s, "a/b"s, "a\\b"s, "/abs"s, ""s, "."s, "job\0-1"s,
                                "job\x1b]0;x\a"s, "job\u009b2J"s}) {
    job_.Id = id;
    EXPECT_NE(Err(job_.Download(dir_)).find("invalid export job id"), std::string::npos)
        << base::EscapeControls(id);
  }
  // Zero plain requests over all nine ids shows the id is checked before the archive is opened.
  EXPECT_EQ(resource_->stats().plain_requests, 0);
}

TEST_F(DownloadTest, ArchiveFailuresLeaveNothingOnDisk) {
  struct Case {
    const char* name;
    void (*edit)(sandbox::ServeOptions&);
    std::string want;
  };
  // Each case edits the default serving options so that one thing goes wrong, either on the first
  // reply or on range replies. Nothing may appear on disk in any case.
  const Case cases[] = {
      {"404", [](sandbox::ServeOptions& o) { o.first_status = 404; }, "unexpected status code: 404"},
      {"206", [](sandbox::ServeOptions& o) { o.first_status = 206; }, "unexpected status code: 206"},
      {"403", [](sandbox::ServeOptions& o) { o.first_status = 403; }, "unexpected status code: 403"},
      {"no length", [](sandbox::ServeOptions& o) { o.no_content_length = true; }, "zip: size cannot be negative"},
      {"ranges refused", [](sandbox::ServeOptions& o) { o.range_status = 500; },
       "range requests are not supported by the remote server"},
      {"range ignored", [](sandbox::ServeOptions& o) { o.ignore_range = true; },
       "content has changed since first request"},
  };
  for (const auto& c : cases) {
    auto opt = DefaultOptions();
    c.edit(opt);
    Serve(*archive_, opt);
    // Some of these failures may be retried, so NoPauses keeps the retries from taking real time.
    EXPECT_EQ(Err(job_.Download(dir_, NoPauses())), c.want) << c.name;
    EXPECT_TRUE(Tree(dir_).empty()) << c.name;
  }
  // An empty body cannot hold a zip directory.
  Serve("");
  EXPECT_EQ(Err(job_.Download(dir_)), "zip: not a valid zip file");

  job_.Download_url = Url();
  // A default Url yields an error quoting the empty URL as "Get \"\": ".
  EXPECT_NE(Err(job_.Download(dir_)).find("Get \"\": "), std::string::npos);
}

// Entries large enough that the thread reading them runs well ahead of the
// one writing them.
std::vector<zip::FileSpec> LargeEntries() {
  using testing::Noise;
  // 3, 4, 2 and 3 MiB. c.bin is stored (method 0), so its bytes appear unchanged in the archive.
  return {{"a.bin", Noise(3 << 20, 1)}, {"b.txt", Text(4 << 20, 2)}, {"c.bin", Noise(2 << 20, 3), 0},
          {"d.txt", Text(3 << 20, 4)}};
}

TEST_F(DownloadTest, SeveralEntriesArriveWholeOverTheRequestsOfOneStreamWithCallbacksOnTheCallingThread) {
  files_ = LargeEntries();
  job_.Download_content.clear();
  for (const auto& f : files_) job_.Download_content[f.name] = static_cast<int64_t>(f.data.size());
  struct Case {
    const char* name;
    bool cut;       // the entries' stream drops once, inside c.bin
    int64_t ranges;  // tail, directory, entries (and the resumption)
  };
  // "whole" expects tail, directory and one entry stream. "cut once" adds one resumed range after
  // the drop.
  for (const Case& c : {Case{"whole", false, 3}, Case{"cut once", true, 4}}) {
    auto opt = DefaultOptions();
    if (c.cut) {
      // 3 MiB + 1 MiB = 4194304 bytes into the archive, which the Case comment places inside
      // c.bin.
      opt.drop_at = (3 << 20) + (1 << 20);
      opt.fault_times = sandbox::FaultTimes(1);
    }
    Serve(zip::WriteArchive(files_), opt);
    // Files are never replaced, so each case must remove the previous case's output first.
    std::system(("rm -rf " + dir_ + "/job1").c_str());
    Callbacks seen;
    DownloadOptions opts = NoPauses();
    seen.Watch(opts);
    ASSERT_EQ(Err(job_.Download(dir_, opts)), "") << c.name;
    for (const auto& f : files_) {
      EXPECT_TRUE(ReadFileText(dir_ + "/job1/" + f.name) == f.data) << c.name << " " << f.name;
      EXPECT_EQ(seen.written[f.name], static_cast<int64_t>(f.data.size())) << c.name << " " << f.name;
    }
    // Reading runs on another thread, yet every progress and retry callback must run on the thread
    // that called Download.
    EXPECT_EQ(seen.callers, std::set<std::thread::id>{std::this_thread::get_id()}) << c.name;
    EXPECT_EQ(seen.notices, c.cut ? 1 : 0) << c.name;
    auto stats = resource_->stats();
    EXPECT_EQ(stats.plain_requests, 1) << c.name;
    EXPECT_EQ(stats.range_requests, c.ranges) << c.name;
  }
}

// A failure on the writing side must also end the reading thread. Only files that were complete
// before the failure remain.
TEST_F(DownloadTest, AFailureOfTheWritingStopsTheReadingAndKeepsTheCompleteFiles) {
  files_ = LargeEntries();
  job_.Download_content.clear();
  for (const auto& f : files_) job_.Download_content[f.name] = static_cast<int64_t>(f.data.size());
  Serve(zip::WriteArchive(files_));
  struct Case {
    const char* name;
    bool take_c;       // c.bin's target exists
    bool cancel_in_b;  // cancelled while b.txt is being written
    std::string want;
  };
  std::string taken = dir_ + "/job1/c.bin";
  const Case cases[] = {
      {"target taken", true, false, "could not download file c.bin: file " + taken + " already exists"},
      {"cancelled", false, true, "could not download file b.txt: context canceled"},
  };
  for (const auto& c : cases) {
    std::system(("rm -rf " + dir_ + "/job1").c_str());
    std::vector<std::string> want_tree = {"job1/", "job1/a.bin"};
    if (c.take_c) {
      ASSERT_EQ(mkdir((dir_ + "/job1").c_str(), 0777), 0);
      { std::ofstream(taken) << "mine"; }
      // a.bin and b.txt are complete before c.bin's taken target stops the download, and c.bin
      // remains the user's own file.
      want_tree = {"job1/", "job1/a.bin", "job1/b.txt", "job1/c.bin"};
    }
    CancelSource cancel;
    DownloadOptions opts;
    opts.ctx = cancel.context();
    opts.progress = [&](const DownloadProgress& p) {
      // Cancelling only after more than 1 MiB of b.txt ensures b.txt is half written, so the test
      // shows a partial file is removed rather than left.
      if (c.cancel_in_b && p.name == "b.txt" && p.written > (1 << 20)) cancel.Cancel();
    };
    EXPECT_EQ(Err(job_.Download(dir_, opts)), c.want) << c.name;
    EXPECT_EQ(Tree(dir_), want_tree) << c.name;  // nothing partial, hidden or not
    EXPECT_TRUE(ReadFileText(dir_ + "/job1/a.bin") == files_[0].data) << c.name;
    if (c.take_c) {
      EXPECT_EQ(ReadFileText(taken), "mine");
    }
  }
}

// Entries large enough that the later two form a second group, read by a
// thread of its own over a second stream: deflated noise, two and two of
// equal size.
std::vector<zip::FileSpec> TwoGroups() {
  using testing::Noise;
  // Noise barely compresses, so each deflated entry is about 5 MiB and the two halves of the list
  // weigh about the same.
  return {{"a.bin", Noise(5 << 20, 11)}, {"b.bin", Noise(5 << 20, 12)}, {"c.bin", Noise(5 << 20, 13)},
          {"d.bin", Noise(5 << 20, 14)}};
}

// Where the local header of `name` lies in the archive `bytes`.
int64_t HeaderOffset(const std::string& bytes, const std::string& name) {
  auto archive = zip::Archive::Open(std::make_shared<zip::MemorySource>(bytes), static_cast<int64_t>(bytes.size()));
  // Returns -1 when the bytes do not open as an archive or the name is missing. Tests assert a
  // positive offset before using it.
  return archive ? (*archive)->LocalHeaderOffset(name).value_or(-1) : -1;
}

// The first stream reads a.bin and b.bin from offset 0, and the second reads c.bin and d.bin from
// c.bin's header. Together they cover the archive once.
TEST_F(DownloadTest, TwoGroupsOfLargeEntriesAreReadAtOnceOverTwoStreamsWithoutAByteTwice) {
  files_ = TwoGroups();
  job_.Download_content.clear();
  for (const auto& f : files_) job_.Download_content[f.name] = static_cast<int64_t>(f.data.size());
  std::string bytes = zip::WriteArchive(files_);
  const int64_t second = HeaderOffset(bytes, "c.bin");
  ASSERT_GT(second, 0);
  struct Case {
    const char* name;
    bool cut;        // the second stream drops once, inside d.bin
    int64_t ranges;  // tail, directory, the two streams (and the resumption)
  };
  for (const Case& c : {Case{"whole", false, 4}, Case{"second stream cut once", true, 5}}) {
    auto opt = DefaultOptions();
    if (c.cut) {
      // Far beyond where the first stream stops: only the second reaches
      // it, though both open-ended replies are planned to drop there.
      opt.drop_at = HeaderOffset(bytes, "d.bin") + (4 << 20);
      opt.fault_times = sandbox::FaultTimes(2);
    }
    Serve(bytes, opt);
    StartServer();  // a late reply of the last case's server counts there
    std::system(("rm -rf " + dir_ + "/job1").c_str());
    Callbacks seen;
    DownloadOptions opts = NoPauses();
    seen.Watch(opts);
    ASSERT_EQ(Err(job_.Download(dir_, opts)), "") << c.name;
    for (const auto& f : files_) {
      EXPECT_TRUE(ReadFileText(dir_ + "/job1/" + f.name) == f.data) << c.name << " " << f.name;
      EXPECT_EQ(seen.written[f.name], static_cast<int64_t>(f.data.size())) << c.name << " " << f.name;
    }
    // With two readers, progress still arrives file by file in list order, and no count ever
    // decreases.
    EXPECT_EQ(seen.shown, (std::vector<std::string>{"a.bin", "b.bin", "c.bin", "d.bin"})) << c.name;
    EXPECT_FALSE(seen.went_back) << c.name;
    EXPECT_EQ(seen.callers, std::set<std::thread::id>{std::this_thread::get_id()}) << c.name;
    EXPECT_EQ(seen.notices, c.cut ? 1 : 0) << c.name;
    server_->Stop();
    auto stats = resource_->stats();
    EXPECT_EQ(stats.plain_requests, 1) << c.name;
    EXPECT_EQ(stats.range_requests, c.ranges) << c.name;
    std::set<std::string> ranges;
    for (const auto& rec : stats.log) ranges.insert(rec.range);
    EXPECT_TRUE(ranges.contains("bytes=0-")) << c.name;
    // The second stream's open-ended range starts exactly at c.bin's local header.
    EXPECT_TRUE(ranges.contains("bytes=" + std::to_string(second) + "-")) << c.name;
    // The first stream stops where the second begins: what crossed is the
    // archive once, and what the first GET and the tail let in.
    EXPECT_LT(stats.delivered_bytes, static_cast<int64_t>(bytes.size()) + (1 << 20)) << c.name;
  }
}

// SecondGroupStart returns the index in `names` where a second group begins, or 0 for none. For
// example, "two and two" (5, 5, 5, 5 MiB) splits at 2 into 10 and 10 MiB. "A large first file"
// (12, 3, 3, 3) splits at 1 into 12 and 9 MiB. For 20 files of 1 MiB the split is at 12, leaving
// the second group its limit of 20 - 12 = 8 files.
TEST(SecondGroupTest, FormsOnlyWhereItPaysAndBalancesTheDeflatedBytes) {
  using testing::Noise;
  struct Case {
    const char* name;
    std::vector<size_t> sizes;        // entries e0, e1... of these sizes
    int method;                       // all of them
    std::vector<std::string> wanted;  // all when empty
    size_t want;
  };
  const size_t MiB = 1 << 20;
  const Case cases[] = {
      {"many small files", std::vector<size_t>(300, 4000), 8, {}, 0},
      {"later files under the least", {12 * MiB, 4 * MiB, 3 * MiB}, 8, {}, 0},
      {"stored entries: nothing to inflate", {5 * MiB, 5 * MiB, 5 * MiB, 5 * MiB}, 0, {}, 0},
      {"two and two", {5 * MiB, 5 * MiB, 5 * MiB, 5 * MiB}, 8, {}, 2},
      {"a large first file", {12 * MiB, 3 * MiB, 3 * MiB, 3 * MiB}, 8, {}, 1},
      {"at most eight files", std::vector<size_t>(20, MiB), 8, {}, 12},
      {"a name the archive lacks (placed first)", {5 * MiB, 5 * MiB}, 8, {"nope", "e0", "e1"}, 0},
  };
  for (const auto& c : cases) {
    std::vector<zip::FileSpec> files;
    for (size_t i = 0; i < c.sizes.size(); ++i) {
      // The rule reads the directory and the local headers only: deflate
      // streams of stored blocks weigh as much and take no time to make.
      zip::FileSpec f{"e" + std::to_string(i), Noise(c.sizes[i], static_cast<uint32_t>(i)), c.method};
      f.level = 0;
      files.push_back(std::move(f));
    }
    std::string bytes = zip::WriteArchive(files);
    auto archive = zip::Archive::Open(std::make_shared<zip::MemorySource>(bytes), static_cast<int64_t>(bytes.size()));
    ASSERT_TRUE(archive) << c.name;
    std::vector<std::string> names = c.wanted;
    if (names.empty()) {
      for (const auto& f : files) names.push_back(f.name);
    }
    // A name the archive lacks yields 0 even though e0 and e1 would otherwise split.
    EXPECT_EQ(SecondGroupStart(**archive, names), c.want) << c.name;
  }
}

// Whichever group failed first in time, the reported error is the one for the earliest file in the
// list. The files before it are kept, as if a single stream had been used.
TEST_F(DownloadTest, TheFirstFailureInTheListsOrderIsReportedWhicheverGroupMetIt) {
  files_ = TwoGroups();
  job_.Download_content.clear();
  for (const auto& f : files_) job_.Download_content[f.name] = static_cast<int64_t>(f.data.size());
  const std::string good = zip::WriteArchive(files_);
  struct Case {
    const char* name;
    bool break_b;      // b.bin's local header is damaged: the first group fails
    bool corrupt_c;    // a byte of c.bin is flipped: the second group fails at its end
    bool take_c;       // c.bin's target exists: the writing of the second group fails
    bool cancel_in_b;  // cancelled while b.bin is being written
    std::string want;
    std::vector<std::string> want_tree;  // complete files only, as one stream would leave
  };
  std::string taken = dir_ + "/job1/c.bin";
  const Case cases[] = {
      {"second group", false, true, false, false, "could not download file c.bin: zip: checksum error",
       {"job1/", "job1/a.bin", "job1/b.bin"}},
      {"second group's target taken", false, false, true, false,
       "could not download file c.bin: file " + taken + " already exists",
       {"job1/", "job1/a.bin", "job1/b.bin", "job1/c.bin"}},
      {"both groups", true, true, false, false, "could not download file b.bin: zip: not a valid zip file",
       {"job1/", "job1/a.bin"}},
      {"cancelled", false, false, false, true, "could not download file b.bin: context canceled",
       {"job1/", "job1/a.bin"}},
  };
  for (const auto& c : cases) {
    std::string bytes = good;
    // Flips the low bit of the first byte of b.bin's local header, so the first group fails when
    // it reaches b.bin.
    if (c.break_b) bytes[static_cast<size_t>(HeaderOffset(bytes, "b.bin"))] ^= 1;
    // The flipped byte lies 4 MiB past c.bin's header, inside its data, so the error shows only at
    // the entry's checksum.
    if (c.corrupt_c) bytes[static_cast<size_t>(HeaderOffset(bytes, "c.bin")) + (4 << 20)] ^= 1;
    Serve(bytes);
    std::system(("rm -rf " + dir_ + "/job1").c_str());
    if (c.take_c) {
      ASSERT_EQ(mkdir((dir_ + "/job1").c_str(), 0777), 0);
      { std::ofstream(taken) << "mine"; }
    }
    CancelSource cancel;
    DownloadOptions opts = NoPauses();
    opts.ctx = cancel.context();
    opts.progress = [&](const DownloadProgress& p) {
      if (c.cancel_in_b && p.name == "b.bin" && p.written > (1 << 20)) cancel.Cancel();
    };
    EXPECT_EQ(Err(job_.Download(dir_, opts)), c.want) << c.name;
    EXPECT_EQ(Tree(dir_), c.want_tree) << c.name;  // nothing partial, hidden or not
    for (size_t i = 0; i < 2; ++i) {
      // Only a.bin and b.bin are compared, and only when the case expects them on disk. c.bin is
      // either absent or the user's own file.
      if (std::count(c.want_tree.begin(), c.want_tree.end(), "job1/" + files_[i].name)) {
        EXPECT_TRUE(ReadFileText(dir_ + "/job1/" + files_[i].name) == files_[i].data) << c.name << " " << i;
      }
    }
    if (c.take_c) {
      EXPECT_EQ(ReadFileText(taken), "mine") << c.name;
    }
  }
}

// a.bin and b.bin are stored, at 4000 and 400000 bytes, so offset 200000 falls inside b.bin.
TEST_F(DownloadTest, ABrokenEntryLeavesNoFileUnderItsNameAndKeepsEarlierOnes) {
  // The connection of the entries' stream drops inside the last entry.
  std::vector<zip::FileSpec> files = {{"a.bin", Text(4000, 5), 0}, {"b.bin", Text(400000, 6), 0}};
  Serve(zip::WriteArchive(files));
  job_.Download_content = {{"a.bin", 0}, {"b.bin", 0}};
  auto opt = DefaultOptions();
  opt.drop_at = 200000;  // every time: the failure persists
  resource_->SetOptions(opt);
  auto st = job_.Download(dir_, NoPauses());
  // rfind with position 0 is a starts-with check. The rest of the message depends on how the
  // broken connection surfaced.
  EXPECT_NE(Err(st).rfind("could not download file b.bin: ", 0), std::string::npos) << Err(st);
  EXPECT_EQ(Tree(dir_), (std::vector<std::string>{"job1/", "job1/a.bin"}));
  EXPECT_EQ(ReadFileText(dir_ + "/job1/a.bin"), files[0].data);
}

TEST_F(DownloadTest, CorruptDataIsRefusedAtTheEndOfTheEntry) {
  std::string data = Text(9000, 7);
  std::string bytes = zip::WriteArchive({{"c.bin", data, 0}});
  // c.bin is stored, so find locates its raw bytes in the archive. The flip at 4500 sits mid-entry
  // and is caught by the checksum at the end.
  bytes[bytes.find(data) + 4500] ^= 1;
  Serve(bytes);
  job_.Download_content = {{"c.bin", 0}};
  EXPECT_EQ(Err(job_.Download(dir_)), "could not download file c.bin: zip: checksum error");
  // Only the job folder remains. No file of any kind exists under c.bin's name.
  EXPECT_EQ(Tree(dir_), (std::vector<std::string>{"job1/"}));
}

TEST_F(DownloadTest, DirectoriesAreNotFiles) {
  // Listing "d" names the directory entry "d/". Reading it fails rather than creating a file or a
  // folder.
  Serve(zip::WriteArchive({{"d/", ""}, {"d/x.txt", "x"}}));
  job_.Download_content = {{"d", 0}};
  EXPECT_EQ(Err(job_.Download(dir_)), "could not download file d: read d: is a directory");
  EXPECT_EQ(Tree(dir_), (std::vector<std::string>{"job1/"}));
}

// An empty list still costs the opening GET, yet creates not even the job folder.
TEST_F(DownloadTest, EmptyListOpensTheArchiveAndWritesNothing) {
  job_.Download_content.clear();
  EXPECT_EQ(Err(job_.Download(dir_)), "");
  EXPECT_TRUE(Tree(dir_).empty());
  EXPECT_EQ(resource_->stats().plain_requests, 1);
}

TEST_F(DownloadTest, ALongCommentCostsOneMoreRequest) {
  zip::WriteOptions opt;
  // A 5000-byte comment puts the directory's end beyond the 1024-byte tail read, so one more range
  // request finds it: 4 instead of 3.
  opt.comment = std::string(5000, 'c');
  Serve(zip::WriteArchive(files_, opt));
  ASSERT_EQ(Err(job_.Download(dir_)), "");
  EXPECT_EQ(resource_->stats().range_requests, 4);
}

TEST_F(DownloadTest, ReadFileStreamsAListedEntry) {
  auto missing = job_.ReadFile("other.stl");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "file other.stl not found in export job");
  // An unlisted name is refused before any request reaches the server.
  EXPECT_EQ(resource_->stats().plain_requests, 0);

  // b2.stl is deflated (method 8), so this reads through decompression in chunks of at most 1000
  // bytes until Read returns 0.
  auto r = job_.ReadFile("buildings/b2.stl");
  ASSERT_TRUE(r) << r.error().message();
  std::string got;
  char buf[1000];
  for (;;) {
    auto n = (*r)->Read(buf);
    ASSERT_TRUE(n) << n.error().message();
    if (*n == 0) break;
    got.append(buf, *n);
  }
  EXPECT_EQ(got, files_[2].data);
  EXPECT_TRUE((*r)->Close());
}

TEST_F(DownloadTest, ProgressReportsBytesAsTheyAreWritten) {
  std::map<std::string, std::pair<int64_t, int64_t>> last;
  DownloadOptions opts;
  opts.progress = [&](const DownloadProgress& p) { last[std::string(p.name)] = {p.written, p.size}; };
  ASSERT_EQ(Err(job_.Download(dir_, opts)), "");
  for (const auto& f : files_) {
    auto n = static_cast<int64_t>(f.data.size());
    // For each file, the last report has written equal to size, at the uncompressed length.
    EXPECT_EQ(last[f.name], std::make_pair(n, n)) << f.name;
  }
}

TEST_F(DownloadTest, AStalledDownloadHostFailsInsteadOfHanging) {
  auto opt = DefaultOptions();
  // The server stops sending after 30000 bytes, inside the 70000-byte entry. The 300 ms stall
  // timeout then turns the silence into an error naming the host and port.
  opt.stall_after = 30000;  // inside the entry, on the entries' stream
  Serve(zip::WriteArchive({{"job1.stl", Text(70000, 1), 0}}), opt);
  job_.Download_content = {{"job1.stl", 0}};
  http::TransportOptions topts;
  topts.stall_timeout = std::chrono::milliseconds(300);
  DownloadOptions opts;
  opts.transport = http::NewTransport(topts);
  // One attempt: each new one would get further (resume_test has those).
  opts.retry.attempts = 1;
  std::string want = "could not download file job1.stl: no data from 127.0.0.1:" +
                     std::to_string(server_->port()) + " for 300 ms";
  EXPECT_EQ(Err(job_.Download(dir_, opts)), want);
  EXPECT_EQ(Tree(dir_), (std::vector<std::string>{"job1/"}));
}

TEST_F(DownloadTest, CancellationStopsAndCleansUp) {
  CancelSource cancel;
  cancel.Cancel();
  DownloadOptions opts;
  opts.ctx = cancel.context();
  EXPECT_NE(Err(job_.Download(dir_, opts)).find("context canceled"), std::string::npos);
  // Folders may remain, but any path not ending in '/' would be a leftover file.
  for (const auto& p : Tree(dir_)) EXPECT_EQ(p.back(), '/') << p;  // no file of any kind
}

// Every name the file system accepts is a name a result file can have.
TEST_F(DownloadTest, EntryNamesOfTheLongestLegalLength) {
  // 251 + 4 = 255 bytes, the longest single name common Linux file systems accept.
  std::string longest = "buildings/" + std::string(251, 'b') + ".stl";  // 255 bytes after the slash
  Serve(zip::WriteArchive({{longest, "solid"}}));
  job_.Download_content = {{longest, 0}};
  ASSERT_EQ(Err(job_.Download(dir_)), "");
  EXPECT_EQ(ReadFileText(dir_ + "/job1/" + longest), "solid");
  // FilesBelow lists exactly the one file, so no hidden temporary name is left beside it.
  EXPECT_EQ(testing::FilesBelow(dir_), std::vector<std::string>{"job1/" + longest});
}

// Two writers of the same job into the same folder, as threads of one
// process or as two processes: each name goes to one of them, whole; the
// other fails cleanly with the name, and nothing partial or hidden is left.
class RaceTest : public DownloadTest {
 protected:
  void SetUp() override {
    DownloadTest::SetUp();
    // Enough files of enough size that the two overlap in time.
    files_.clear();
    for (int i = 0; i < 40; ++i) files_.push_back({"f" + std::to_string(i), Text(20000, char(i)), 8});
    Serve(zip::WriteArchive(files_));
    job_.Download_content.clear();
    for (const auto& f : files_) job_.Download_content[f.name] = 0;
  }
  // At most one download succeeds. Every loser fails with "already exists" on some file f… Any
  // file present is whole, and no path contains "/.", so no hidden leftovers. If one download won,
  // every file is present.
  void CheckOutcome(const std::vector<std::string>& errors) {
    int won = 0;
    for (const auto& e : errors) {
      if (e.empty()) {
        ++won;
        continue;
      }
      EXPECT_NE(e.find(" already exists"), std::string::npos) << e;
      EXPECT_EQ(e.rfind("could not download file f", 0), 0u) << e;
    }
    EXPECT_LE(won, 1);
    for (const auto& f : files_) {
      std::string path = dir_ + "/job1/" + f.name;
      if (::access(path.c_str(), F_OK) == 0) {
        EXPECT_EQ(ReadFileText(path), f.data) << f.name;
      }
    }
    for (const auto& p : testing::FilesBelow(dir_)) EXPECT_EQ(p.find("/."), std::string::npos) << p;
    if (won == 1) {
      EXPECT_EQ(testing::FilesBelow(dir_).size(), files_.size());
    }
  }
};

// Both threads share job_ and the same output folder. Three rounds give the overlap more than one
// chance to occur.
TEST_F(RaceTest, TwoDownloadsInOneProcess) {
  for (int round = 0; round < 3; ++round) {
    std::system(("rm -rf " + dir_ + "/job1").c_str());
    std::vector<std::string> errors(2);
    std::thread a([&] { errors[0] = Err(job_.Download(dir_)); });
    std::thread b([&] { errors[1] = Err(job_.Download(dir_)); });
    a.join();
    b.join();
    CheckOutcome(errors);
  }
}

TEST_F(RaceTest, TwoProcesses) {
  std::vector<std::string> errors;
  std::vector<std::pair<pid_t, int>> children;
  for (int k = 0; k < 2; ++k) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    pid_t pid = fork();
    // In the child, the error text goes down the pipe, and _exit ends the child without running
    // atexit handlers or static destructors shared with the parent.
    if (pid == 0) {
      close(fds[0]);
      std::string e = Err(job_.Download(dir_));
      (void)!write(fds[1], e.data(), e.size());
      _exit(0);
    }
    // The parent closes its copy of the write end so that read reaches end-of-file once the child
    // exits.
    close(fds[1]);
    children.push_back({pid, fds[0]});
  }
  for (auto [pid, fd] : children) {
    std::string e;
    char buf[512];
    // Reads until end-of-file (0) or an error (-1). An empty string means that child's download
    // succeeded.
    for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) e.append(buf, static_cast<size_t>(n));
    close(fd);
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status));
    errors.push_back(e);
  }
  CheckOutcome(errors);
}

// Where a file cannot be written without a name, it is written under a
// hidden name that starts with the caller's prefix (".quarrix-" unless the
// caller chooses another), and under its own name once complete.
TEST_F(DownloadTest, FilesWrittenUnderAHiddenNameUseTheChosenPrefix) {
  struct Case {
    DownloadNaming naming;
    std::string want_prefix;
  };
  // The default naming must use ".quarrix-", and a chosen hidden_prefix must replace it.
  for (const auto& c : {Case{{}, ".quarrix-"}, Case{{.hidden_prefix = ".qrx-"}, ".qrx-"}}) {
    std::string target = dir_ + "/" + c.want_prefix + "model.stl";
    std::set<std::string> seen;  // the names in the folder while the file is written
    DownloadOptions opts;
    opts.progress = [&](const DownloadProgress&) {
      for (const auto& name : testing::FilesBelow(dir_)) seen.insert(name);
    };
    Env env = DownloadEnv(opts, c.naming);
    // unnamed=false makes the file system write under a hidden name first, which this test needs
    // in order to observe it.
    env.files = ResultFileSystem(c.naming, /*unnamed=*/false);
    ASSERT_EQ(Err(DownloadOne(job_, "job1.stl", target, opts, env)), "") << c.want_prefix;
    // While progress is reported, the folder holds exactly one name, the hidden one. The final
    // target name appears only after the file is complete.
    ASSERT_EQ(seen.size(), 1u) << c.want_prefix;
    const std::string& hidden = *seen.begin();
    // Prefix, then 8 characters, then ".tmp". With ".quarrix-" that gives 9 + 8 + 4 = 21
    // characters.
    EXPECT_TRUE(hidden.starts_with(c.want_prefix) && hidden.ends_with(".tmp") &&
                hidden.size() == c.want_prefix.size() + 8 + 4)
        << hidden;
    EXPECT_EQ(testing::FilesBelow(dir_), std::vector<std::string>{c.want_prefix + "model.stl"});
    EXPECT_EQ(ReadFileText(target), files_[0].data);
    ASSERT_EQ(unlink(target.c_str()), 0);
  }
}

// Downloads through a file system that writes down what it is asked to do.
class OrderTest : public DownloadTest {
 protected:
  void SetUp() override {
    DownloadTest::SetUp();
    // Wraps the real POSIX file system and logs each operation with its path relative to dir_, so
    // "." in the log is dir_ itself.
    recorder_ = std::make_shared<local::testing::RecordingFileSystem>(*real_, dir_);
    env_ = DownloadEnv({});
    env_.files = recorder_;
  }
  // Calls DownloadAll directly with default options, so every file operation passes through env_
  // and is logged.
  Status Download() { return DownloadAll(job_, dir_, {}, env_); }
  // The lines of the log that start with `op`.
  std::vector<std::string> Only(const std::string& op) {
    std::vector<std::string> out;
    for (const auto& l : recorder_->Log()) {
      if (l.rfind(op + " ", 0) == 0) out.push_back(l);
    }
    return out;
  }
  std::unique_ptr<local::FileSystem> real_ = local::NewPosixFileSystem();
  std::shared_ptr<local::testing::RecordingFileSystem> recorder_;
  Env env_;
};

// The log shows every file created, written and written back in turn, then all files flushed with
// datasync, then all linked under their names, then each changed folder synced. The single-file
// path follows the same order for one file.
TEST_F(OrderTest, EveryFileIsOnDiskBeforeItIsNamedAndNamedBeforeSuccess) {
  ASSERT_EQ(Err(Download()), "");
  // Four files: each flushed by itself, then all named, then the folders
  // that changed (the job's folder in the output folder too).
  EXPECT_EQ(recorder_->Log(),
            (std::vector<std::string>{
                "mkdir job1", "create job1/job1.stl", "write job1/job1.stl", "writeback job1/job1.stl",
                "mkdir job1/buildings", "create job1/buildings/b1.stl", "write job1/buildings/b1.stl",
                "writeback job1/buildings/b1.stl", "create job1/buildings/b2.stl",
                "write job1/buildings/b2.stl", "writeback job1/buildings/b2.stl",
                "create job1/readme.txt", "write job1/readme.txt", "writeback job1/readme.txt",
                "datasync job1/job1.stl", "datasync job1/buildings/b1.stl",
                "datasync job1/buildings/b2.stl", "datasync job1/readme.txt",
                "link job1/job1.stl", "link job1/buildings/b1.stl", "link job1/buildings/b2.stl",
                "link job1/readme.txt", "syncdir .", "syncdir job1", "syncdir job1/buildings"}));

  recorder_->ClearLog();
  ASSERT_EQ(Err(DownloadOne(job_, "readme.txt", dir_ + "/r.txt", {}, env_)), "");
  EXPECT_EQ(recorder_->Log(), (std::vector<std::string>{"create r.txt", "write r.txt", "writeback r.txt",
                                                        "datasync r.txt", "link r.txt", "syncdir ."}));
}

TEST_F(OrderTest, AFailureAfterSomeFilesPublishesTheCompleteOnesAndNothingElse) {
  std::vector<zip::FileSpec> files = {{"a.bin", Text(4000, 5)},
                                      {"sub/b.bin", Text(300, 6), 0},
                                      {"c.bin", Text(9000, 7), 0},
                                      {"d.bin", Text(500, 8)}};
  std::string bytes = zip::WriteArchive(files);
  // c.bin is stored, so flipping a byte 100 bytes into its data makes only its checksum fail.
  bytes[bytes.find(files[2].data) + 100] ^= 1;
  Serve(bytes);
  job_.Download_content = {{"a.bin", 0}, {"sub/b.bin", 0}, {"c.bin", 0}, {"d.bin", 0}};
  EXPECT_EQ(Err(Download()), "could not download file c.bin: zip: checksum error");
  EXPECT_EQ(Tree(dir_), (std::vector<std::string>{"job1/", "job1/a.bin", "job1/sub/", "job1/sub/b.bin"}));
  EXPECT_EQ(ReadFileText(dir_ + "/job1/a.bin"), files[0].data);
  EXPECT_EQ(ReadFileText(dir_ + "/job1/sub/b.bin"), files[1].data);
  // Only c.bin is discarded. d.bin comes after the failure and is never created, so the log holds
  // no discard for it.
  EXPECT_EQ(Only("discard"), std::vector<std::string>{"discard job1/c.bin"});
  EXPECT_EQ(Only("datasync"), (std::vector<std::string>{"datasync job1/a.bin", "datasync job1/sub/b.bin"}));
  // Only the folders holding published files are synced, and "." because job1 was made inside it.
  EXPECT_EQ(Only("syncdir"), (std::vector<std::string>{"syncdir .", "syncdir job1", "syncdir job1/sub"}));
}

// Files read by the second group finish unnamed until every earlier file is named. Each is still
// flushed before it is linked.
TEST_F(OrderTest, FilesOfTheSecondGroupWaitUnnamedForTheirTurn) {
  files_ = TwoGroups();
  Serve(zip::WriteArchive(files_));
  job_.Download_content.clear();
  for (const auto& f : files_) job_.Download_content[f.name] = static_cast<int64_t>(f.data.size());
  ASSERT_EQ(Err(Download()), "");
  EXPECT_EQ(Only("link"), (std::vector<std::string>{"link job1/a.bin", "link job1/b.bin", "link job1/c.bin",
                                                    "link job1/d.bin"}));
  std::vector<std::string> log = recorder_->Log();
  for (const auto& f : files_) {
    auto flushed = std::find(log.begin(), log.end(), "datasync job1/" + f.name);
    auto named = std::find(log.begin(), log.end(), "link job1/" + f.name);
    EXPECT_LT(flushed, named) << f.name;
  }
  // Tail, directory and two streams: the second group really did run.
  EXPECT_EQ(resource_->stats().range_requests, 4);
}

TEST_F(OrderTest, AFailingFlushNamesNothing) {
  recorder_->FailOn("datasync job1/buildings/b1.stl", EIO);
  // A failed flush of one file stops all naming, and the error names the full path with the
  // operating system's message.
  EXPECT_EQ(Err(Download()), "sync " + dir_ + "/job1/buildings/b1.stl: input/output error");
  EXPECT_EQ(Only("link"), std::vector<std::string>{});
  EXPECT_EQ(testing::FilesBelow(dir_), std::vector<std::string>{});
  // The folders made on the way stay, flushed.
  EXPECT_EQ(Only("syncdir"), (std::vector<std::string>{"syncdir .", "syncdir job1"}));
}

TEST_F(OrderTest, AFailingDirectoryFlushIsReported) {
  recorder_->FailOn("syncdir job1", EIO);
  // The error from the folder sync is returned even though every file was already named.
  EXPECT_EQ(Err(Download()), "sync " + dir_ + "/job1: input/output error");
  // The files are named; only their folder's durability is in doubt.
  EXPECT_EQ(ReadFileText(dir_ + "/job1/readme.txt"), "hello");
}

}  // namespace
}  // namespace quarrix
