#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "base/strings.h"
#include "quarrix/export_job.h"
#include "local/local_file.h"
#include "sandbox/http_server.h"
#include "sandbox/serve_content.h"
#include "tests/support/fake_clock.h"
#include "tests/support/files.h"
#include "zip/writer.h"

namespace quarrix {
namespace {

using testing::ReadFileText;
using testing::Text;
using testing::Tree;

class DownloadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/qx-download-XXXXXX";
    dir_ = mkdtemp(tmpl);
    files_ = {
        {"job1.stl", Text(70000, 1)},
        {"buildings/b1.stl", Text(3000, 2), 0},
        {"buildings/b2.stl", Text(5000, 3), 8, true},
        {"readme.txt", "hello"},
    };
    Serve(zip::WriteArchive(files_));
    server_ = std::make_unique<sandbox::Server>(
        [this](const sandbox::Request& r, sandbox::Conn& c) { resource_->Serve(r, c); });
    ASSERT_TRUE(server_->Start());
    job_.Id = "job1";
    job_.Status = "done";
    job_.Download_url = *Url::Parse(server_->url() + "/a.zip");
    for (const auto& f : files_) job_.Download_content[f.name] = static_cast<int64_t>(f.data.size());
  }
  void TearDown() override { std::system(("rm -rf " + dir_).c_str()); }

  void Serve(std::string bytes, sandbox::ServeOptions opt = DefaultOptions()) {
    archive_ = std::make_shared<const std::string>(std::move(bytes));
    if (resource_) {
      resource_->SetContent(archive_);
      resource_->SetOptions(opt);
      resource_->ResetStats();
    } else {
      resource_ = std::make_unique<sandbox::Resource>(archive_, opt);
    }
  }
  static sandbox::ServeOptions DefaultOptions() {
    sandbox::ServeOptions opt;
    opt.etag = "\"a1\"";
    opt.last_modified = "Tue, 15 Dec 2026 10:00:00 GMT";
    return opt;
  }
  std::string Err(const Status& st) { return st ? "" : st.error().message(); }
  // Options whose pauses before another attempt take no time.
  static DownloadOptions NoPauses() {
    DownloadOptions opts;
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

TEST_F(DownloadTest, CopiesEveryListedFileWithOneStreamForContiguousEntries) {
  ASSERT_EQ(Err(job_.Download(dir_)), "");
  EXPECT_EQ(Tree(dir_), (std::vector<std::string>{"job1/", "job1/buildings/", "job1/buildings/b1.stl",
                                                   "job1/buildings/b2.stl", "job1/job1.stl",
                                                   "job1/readme.txt"}));
  for (const auto& f : files_) EXPECT_EQ(ReadFileText(dir_ + "/job1/" + f.name), f.data) << f.name;
  auto stats = resource_->stats();
  EXPECT_EQ(stats.plain_requests, 1);
  // The tail, the directory, then every entry from one stream.
  EXPECT_EQ(stats.range_requests, 3);
  ASSERT_EQ(stats.log.size(), 4u);
  EXPECT_EQ(stats.log[1].range, "bytes=" + std::to_string(archive_->size() - 1024) + "-");
  EXPECT_EQ(stats.log[3].range, "bytes=0-");
  for (const auto& rec : stats.log) EXPECT_FALSE(rec.authorization);
}

TEST_F(DownloadTest, DownloadFileWritesOneEntryUnderTheGivenPath) {
  std::string target = dir_ + "/out/model.stl";
  ASSERT_EQ(Err(job_.DownloadFile("job1.stl", target)), "");
  EXPECT_EQ(ReadFileText(target), files_[0].data);

  // An existing output file fails after the archive was opened, untouched.
  resource_->ResetStats();
  auto st = job_.DownloadFile("readme.txt", target);
  EXPECT_EQ(Err(st), "could not download file readme.txt: file " + target + " already exists");
  EXPECT_EQ(ReadFileText(target), files_[0].data);
  EXPECT_EQ(resource_->stats().plain_requests, 1);
}

TEST_F(DownloadTest, ExistingFilesAreNeverReplaced) {
  ASSERT_EQ(mkdir((dir_ + "/job1").c_str(), 0777), 0);
  { std::ofstream(dir_ + "/job1/readme.txt") << "mine"; }
  auto st = job_.Download(dir_);
  EXPECT_EQ(Err(st), "could not download file readme.txt: file " + dir_ + "/job1/readme.txt already exists");
  EXPECT_EQ(ReadFileText(dir_ + "/job1/readme.txt"), "mine");

  // A symbolic link at the target is something, and is not followed.
  std::string victim = dir_ + "/victim";
  { std::ofstream(victim) << "precious"; }
  job_.Download_content = {{"job1.stl", 0}};
  ASSERT_EQ(unlink((dir_ + "/job1/job1.stl").c_str()), 0);  // written before readme.txt failed
  ASSERT_EQ(symlink(victim.c_str(), (dir_ + "/job1/job1.stl").c_str()), 0);
  EXPECT_NE(Err(job_.Download(dir_)).find("already exists"), std::string::npos);
  EXPECT_EQ(ReadFileText(victim), "precious");
}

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
  for (const std::string& id : {".."s, "a/b"s, "a\\b"s, "/abs"s, ""s, "."s, "job\0-1"s,
                                "job\x1b]0;x\a"s, "job\u009b2J"s}) {
    job_.Id = id;
    EXPECT_NE(Err(job_.Download(dir_)).find("invalid export job id"), std::string::npos)
        << base::EscapeControls(id);
  }
  EXPECT_EQ(resource_->stats().plain_requests, 0);
}

TEST_F(DownloadTest, ArchiveFailuresLeaveNothingOnDisk) {
  struct Case {
    const char* name;
    void (*edit)(sandbox::ServeOptions&);
    std::string want;
  };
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
    EXPECT_EQ(Err(job_.Download(dir_, NoPauses())), c.want) << c.name;
    EXPECT_TRUE(Tree(dir_).empty()) << c.name;
  }
  Serve("");
  EXPECT_EQ(Err(job_.Download(dir_)), "zip: not a valid zip file");

  job_.Download_url = Url();
  EXPECT_NE(Err(job_.Download(dir_)).find("Get \"\": "), std::string::npos);
}

TEST_F(DownloadTest, ABrokenEntryLeavesNoFileUnderItsNameAndKeepsEarlierOnes) {
  // The connection of the entries' stream drops inside the last entry.
  std::vector<zip::FileSpec> files = {{"a.bin", Text(4000, 5), 0}, {"b.bin", Text(400000, 6), 0}};
  Serve(zip::WriteArchive(files));
  job_.Download_content = {{"a.bin", 0}, {"b.bin", 0}};
  auto opt = DefaultOptions();
  opt.drop_at = 200000;  // every time: the failure persists
  resource_->SetOptions(opt);
  auto st = job_.Download(dir_, NoPauses());
  EXPECT_NE(Err(st).rfind("could not download file b.bin: ", 0), std::string::npos) << Err(st);
  EXPECT_EQ(Tree(dir_), (std::vector<std::string>{"job1/", "job1/a.bin"}));
  EXPECT_EQ(ReadFileText(dir_ + "/job1/a.bin"), files[0].data);
}

TEST_F(DownloadTest, CorruptDataIsRefusedAtTheEndOfTheEntry) {
  std::string data = Text(9000, 7);
  std::string bytes = zip::WriteArchive({{"c.bin", data, 0}});
  bytes[bytes.find(data) + 4500] ^= 1;
  Serve(bytes);
  job_.Download_content = {{"c.bin", 0}};
  EXPECT_EQ(Err(job_.Download(dir_)), "could not download file c.bin: zip: checksum error");
  EXPECT_EQ(Tree(dir_), (std::vector<std::string>{"job1/"}));
}

TEST_F(DownloadTest, DirectoriesAreNotFiles) {
  Serve(zip::WriteArchive({{"d/", ""}, {"d/x.txt", "x"}}));
  job_.Download_content = {{"d", 0}};
  EXPECT_EQ(Err(job_.Download(dir_)), "could not download file d: read d: is a directory");
  EXPECT_EQ(Tree(dir_), (std::vector<std::string>{"job1/"}));
}

TEST_F(DownloadTest, EmptyListOpensTheArchiveAndWritesNothing) {
  job_.Download_content.clear();
  EXPECT_EQ(Err(job_.Download(dir_)), "");
  EXPECT_TRUE(Tree(dir_).empty());
  EXPECT_EQ(resource_->stats().plain_requests, 1);
}

TEST_F(DownloadTest, ALongCommentCostsOneMoreRequest) {
  zip::WriteOptions opt;
  opt.comment = std::string(5000, 'c');
  Serve(zip::WriteArchive(files_, opt));
  ASSERT_EQ(Err(job_.Download(dir_)), "");
  EXPECT_EQ(resource_->stats().range_requests, 4);
}

TEST_F(DownloadTest, ReadFileStreamsAListedEntry) {
  auto missing = job_.ReadFile("other.stl");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "file other.stl not found in export job");
  EXPECT_EQ(resource_->stats().plain_requests, 0);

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
    EXPECT_EQ(last[f.name], std::make_pair(n, n)) << f.name;
  }
}

TEST_F(DownloadTest, AStalledDownloadHostFailsInsteadOfHanging) {
  auto opt = DefaultOptions();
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
  for (const auto& p : Tree(dir_)) EXPECT_EQ(p.back(), '/') << p;  // no file of any kind
}

// Sync calls seen, and whether they fail, for the tests of the sync step.
int g_syncs = 0;
int CountingSync(int) {
  ++g_syncs;
  return 0;
}
int FailingSync(int) {
  ++g_syncs;
  errno = EIO;
  return -1;
}

class SyncTest : public DownloadTest {
 protected:
  void SetUp() override {
    DownloadTest::SetUp();
    g_syncs = 0;
    previous_ = local::SetSyncFunction(&CountingSync);
  }
  void TearDown() override {
    local::SetSyncFunction(previous_);
    DownloadTest::TearDown();
  }
  local::SyncFunction previous_ = nullptr;
};

TEST_F(SyncTest, AFailureAfterSomeFilesWereRenamedLeavesThemCompleteAndSynced) {
  std::vector<zip::FileSpec> files = {{"a.bin", Text(4000, 5)},
                                      {"sub/b.bin", Text(300, 6), 0},
                                      {"c.bin", Text(9000, 7), 0},
                                      {"d.bin", Text(500, 8)}};
  std::string bytes = zip::WriteArchive(files);
  bytes[bytes.find(files[2].data) + 100] ^= 1;
  Serve(bytes);
  job_.Download_content = {{"a.bin", 0}, {"sub/b.bin", 0}, {"c.bin", 0}, {"d.bin", 0}};
  EXPECT_EQ(Err(job_.Download(dir_)), "could not download file c.bin: zip: checksum error");
  EXPECT_EQ(Tree(dir_), (std::vector<std::string>{"job1/", "job1/a.bin", "job1/sub/", "job1/sub/b.bin"}));
  EXPECT_EQ(ReadFileText(dir_ + "/job1/a.bin"), files[0].data);
  EXPECT_EQ(ReadFileText(dir_ + "/job1/sub/b.bin"), files[1].data);
  EXPECT_EQ(g_syncs, 1);  // one file system, synced once
}

TEST_F(SyncTest, ASuccessIsReportedOnlyOnceTheFilesAreSynced) {
  ASSERT_EQ(Err(job_.Download(dir_)), "");
  EXPECT_EQ(g_syncs, 1);
  ASSERT_EQ(Err(job_.DownloadFile("readme.txt", dir_ + "/r.txt")), "");
  EXPECT_EQ(g_syncs, 2);
}

TEST_F(SyncTest, AFailingSyncIsReported) {
  local::SetSyncFunction(&FailingSync);
  EXPECT_EQ(Err(job_.Download(dir_)), "sync " + dir_ + "/job1: input/output error");
  // The files are in place; only their durability is in doubt.
  EXPECT_EQ(ReadFileText(dir_ + "/job1/readme.txt"), "hello");
  EXPECT_EQ(Err(job_.DownloadFile("readme.txt", dir_ + "/r.txt")),
            "sync " + dir_ + ": input/output error");
}

}  // namespace
}  // namespace quarrix
