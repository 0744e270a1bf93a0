// One Client shared by several threads, as the headers promise it may be:
// creating jobs, waiting for them, downloading and reading their files at
// the same time against the local service; and downloads of several
// entries, which read them on threads of their own (one, or two over two
// streams) while the calling thread writes them, and name full batches of
// files on one more while the next are written. Run under ThreadSanitizer
// by `make test`.
#include <sys/resource.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "quarrix/client.h"
#include "quarrix/export_job.h"
#include "sandbox/http_server.h"
#include "sandbox/serve_content.h"
#include "sandbox/service.h"
#include "tests/support/fake_clock.h"
#include "tests/support/files.h"
#include "zip/writer.h"

namespace quarrix {
namespace {

constexpr char kToken[] = "tok-threads-7d21";
constexpr int kThreads = 4;
constexpr int kRounds = 3;

TEST(ConcurrencyTest, OneClientServesSeveralThreads) {
  sandbox::ServiceOptions opt;
  opt.token = kToken;
  sandbox::Service service(opt);
  ASSERT_TRUE(service.Start());
  testing::ScratchDir dir("qx-threads");

  // A window that waits rather than fails: the threads compete for its
  // slots under its lock.
  ClientOptions copts;
  copts.rate_limit = 50;
  copts.rate_window = std::chrono::seconds(1);
  copts.wait_for_rate_slot = true;
  auto client = NewClient(nullptr, kToken, copts);
  client->BaseUrl = *Url::Parse(service.api_url());

  std::atomic<int> downloaded{0};
  std::atomic<int64_t> progress_calls{0};
  std::vector<std::string> failures(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      auto fail = [&](const std::string& what, const Error& e) { failures[t] += what + ": " + e.message() + "\n"; };
      for (int round = 0; round < kRounds; ++round) {
        ExportConfig config;
        config.Center = Cord{{13.4 + 0.01 * t, 52.52}};
        config.Size = {100, 100};
        auto made = client->SimpleExport->CreateExport(Context::Background(), config);
        if (!made) return fail("create", made.error());
        WaitOptions w;
        w.first_interval = std::chrono::seconds(0);
        w.increment = std::chrono::seconds(0);
        auto job = client->Export->WaitForExportJob(Context::Background(), *made, w);
        if (!job) return fail("wait", job.error());

        DownloadOptions opts;
        opts.progress = [&](const DownloadProgress&) { ++progress_calls; };
        std::string out = dir.path() + "/t" + std::to_string(t) + "-" + std::to_string(round);
        if (auto st = job->Download(out, opts); !st) return fail("download", st.error());
        auto file = job->ReadFile(job->Download_content.begin()->first);
        if (!file) return fail("read file", file.error());
        std::string content;
        char buf[16384];
        for (;;) {
          auto n = (*file)->Read(buf);
          if (!n) return fail("read", n.error());
          if (*n == 0) break;
          content.append(buf, *n);
        }
        (void)(*file)->Close();
        if (content.empty()) failures[t] += "empty file\n";
        ++downloaded;
      }
      // Many small calls at once: the rate window's lock at its busiest.
      for (int i = 0; i < 40; ++i) {
        auto got = client->Export->GetExportJob(Context::Background(), "job-0001");
        if (!got && StatusCode(got.error()) != 404) return fail("get", got.error());
      }
    });
  }
  for (auto& th : threads) th.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(failures[t], "") << "thread " << t;
  EXPECT_EQ(downloaded, kThreads * kRounds);
  EXPECT_GT(progress_calls, 0);
}

// A finished job whose archive at `url` holds `files`.
ExportJob DoneJob(const std::string& id, const std::string& url, const std::vector<zip::FileSpec>& files) {
  ExportJob job;
  job.Id = id;
  job.Status = "done";
  job.Download_url = *Url::Parse(url);
  for (const auto& f : files) job.Download_content[f.name] = static_cast<int64_t>(f.data.size());
  return job;
}

// The two threads of one download: the reading one resumes a dropped stream
// and hands over every entry, the calling one writes them and makes every
// callback; then a cancellation from a callback ends both halfway.
TEST(ConcurrencyTest, ADownloadOfSeveralEntriesReadsAndWritesOnTwoThreads) {
  std::vector<zip::FileSpec> files = {{"a.bin", testing::Noise(1 << 20, 1)},
                                      {"b.txt", testing::Text(2 << 20, 2)},
                                      {"c.bin", testing::Noise(1 << 20, 3), 0}};
  sandbox::ServeOptions opt;
  opt.etag = "\"t1\"";
  opt.drop_at = (1 << 20) + (512 << 10);
  opt.fault_times = sandbox::FaultTimes(1);
  auto archive = std::make_shared<const std::string>(zip::WriteArchive(files));
  sandbox::Resource resource(archive, opt);
  sandbox::Server server([&](const sandbox::Request& r, sandbox::Conn& c) { resource.Serve(r, c); });
  ASSERT_TRUE(server.Start());
  testing::ScratchDir dir("qx-two-threads");
  ExportJob job = DoneJob("job2", server.url() + "/a.zip", files);

  int64_t written = 0;
  int notices = 0;
  CancelSource cancel;
  bool cancel_in_b = false;
  DownloadOptions opts;
  opts.ctx = cancel.context();
  opts.clock = std::make_shared<testing::FakeClock>();
  opts.progress = [&](const DownloadProgress& p) {
    written += p.written;  // plain variables: both callbacks run on this thread
    if (cancel_in_b && p.name == "b.txt") cancel.Cancel();
  };
  opts.retrying = [&](const DownloadRetry&) { ++notices; };
  ASSERT_TRUE(job.Download(dir.path(), opts));
  EXPECT_EQ(notices, 1);
  EXPECT_GT(written, 0);
  for (const auto& f : files) EXPECT_TRUE(testing::ReadFileText(dir.path() + "/job2/" + f.name) == f.data) << f.name;

  cancel_in_b = true;
  auto st = job.Download(dir.path() + "/again", opts);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "could not download file b.txt: context canceled");
  EXPECT_EQ(testing::Tree(dir.path() + "/again"), (std::vector<std::string>{"job2/", "job2/a.bin"}));
}

// Entries large enough for two groups: the second read on a thread and a
// stream of its own, resumed once, while the first is read on another and
// the calling thread writes both; then a cancellation ends all three.
TEST(ConcurrencyTest, TwoGroupsAreReadOnTwoThreadsWhileTheCallingThreadWritesBoth) {
  std::vector<zip::FileSpec> files = {{"a.bin", testing::Noise(5 << 20, 21)},
                                      {"b.bin", testing::Noise(5 << 20, 22)},
                                      {"c.bin", testing::Noise(5 << 20, 23)},
                                      {"d.bin", testing::Noise(5 << 20, 24)}};
  auto archive = std::make_shared<const std::string>(zip::WriteArchive(files));
  sandbox::ServeOptions opt;
  opt.etag = "\"t2\"";
  // Inside d.bin, the last entry, which only the second stream reaches;
  // both open-ended replies are planned to drop there.
  opt.drop_at = static_cast<int64_t>(archive->size()) - (3 << 20);
  opt.fault_times = sandbox::FaultTimes(2);
  sandbox::Resource resource(archive, opt);
  sandbox::Server server([&](const sandbox::Request& r, sandbox::Conn& c) { resource.Serve(r, c); });
  ASSERT_TRUE(server.Start());
  testing::ScratchDir dir("qx-two-groups");
  ExportJob job = DoneJob("job3", server.url() + "/a.zip", files);

  std::string last;  // plain variables: both callbacks run on this thread
  int notices = 0;
  CancelSource cancel;
  bool cancel_in_b = false;
  DownloadOptions opts;
  opts.ctx = cancel.context();
  opts.clock = std::make_shared<testing::FakeClock>();
  opts.progress = [&](const DownloadProgress& p) {
    last = p.name;
    if (cancel_in_b && p.name == "b.bin" && p.written > (1 << 20)) cancel.Cancel();
  };
  opts.retrying = [&](const DownloadRetry&) { ++notices; };
  ASSERT_TRUE(job.Download(dir.path(), opts));
  EXPECT_EQ(notices, 1);
  EXPECT_EQ(last, "d.bin");
  EXPECT_EQ(resource.stats().range_requests, 5);  // tail, directory, two streams, one resumption
  for (const auto& f : files) EXPECT_TRUE(testing::ReadFileText(dir.path() + "/job3/" + f.name) == f.data) << f.name;

  cancel_in_b = true;
  auto st = job.Download(dir.path() + "/again", opts);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "could not download file b.bin: context canceled");
  EXPECT_EQ(testing::Tree(dir.path() + "/again"), (std::vector<std::string>{"job3/", "job3/a.bin"}));
}

// Many small files under a low descriptor limit: batches of four, each
// flushed and named on a thread of its own while the reading thread and
// the calling one go on with the next; then a name taken halfway stops the
// download there, with the batch behind named first.
TEST(ConcurrencyTest, BatchesAreNamedBehindWhileTheNextAreReadAndWritten) {
  std::vector<zip::FileSpec> files;
  for (int i = 0; i < 60; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "d%d/f%02d.txt", i % 3, i);
    files.push_back({name, testing::Text(100 + i, static_cast<char>('a' + i % 26))});
  }
  auto archive = std::make_shared<const std::string>(zip::WriteArchive(files));
  sandbox::Resource resource(archive, sandbox::ServeOptions{});
  sandbox::Server server([&](const sandbox::Request& r, sandbox::Conn& c) { resource.Serve(r, c); });
  ASSERT_TRUE(server.Start());
  testing::ScratchDir dir("qx-named-behind");
  ExportJob job = DoneJob("job4", server.url() + "/a.zip", files);
  rlimit old{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &old), 0);
  rlimit low = old;
  low.rlim_cur = 64 + 4 * 4;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);

  DownloadOptions opts;
  opts.clock = std::make_shared<testing::FakeClock>();
  auto all = job.Download(dir.path(), opts);
  ASSERT_TRUE(std::filesystem::create_directories(dir.path() + "/again/job4/d0"));
  { std::ofstream(dir.path() + "/again/job4/d0/f30.txt") << "theirs"; }
  auto taken = job.Download(dir.path() + "/again", opts);
  setrlimit(RLIMIT_NOFILE, &old);

  ASSERT_TRUE(all) << all.error().message();
  for (const auto& f : files) EXPECT_TRUE(testing::ReadFileText(dir.path() + "/job4/" + f.name) == f.data) << f.name;
  ASSERT_FALSE(taken);
  EXPECT_EQ(taken.error().message(), "could not download file d0/f30.txt: file " + dir.path() +
                                         "/again/job4/d0/f30.txt already exists");
  for (size_t i = 0; i < files.size(); ++i) {
    std::string got = testing::ReadFileText(dir.path() + "/again/job4/" + files[i].name);
    EXPECT_EQ(got, i < 30 ? files[i].data : i == 30 ? "theirs" : "") << files[i].name;
  }
}

}  // namespace
}  // namespace quarrix
