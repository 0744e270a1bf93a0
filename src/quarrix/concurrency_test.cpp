// One Client shared by several threads, as the headers promise it may be:
// creating jobs, waiting for them, downloading and reading their files at
// the same time against the local service. Run under ThreadSanitizer by
// `make test`.
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "quarrix/client.h"
#include "quarrix/export_job.h"
#include "sandbox/service.h"
#include "tests/support/files.h"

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

}  // namespace
}  // namespace quarrix
