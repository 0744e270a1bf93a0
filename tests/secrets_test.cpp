// The API token goes to the API host and nowhere else: not to the download
// host, not to another host that a redirect leads to, not into any output
// or file. (Every row of the fault table checks the same for its failure;
// these rows add the redirects.)
#include <cctype>
#include <mutex>

#include <gtest/gtest.h>

#include "sandbox/http_server.h"
#include "tests/world.h"

namespace e2e {
namespace {

// The archive's requests are redirected from 127.0.0.1 to "localhost", a
// host name of its own to an HTTP client.
sandbox::JobFaults RedirectedTo(std::string host) {
  sandbox::JobFaults f;
  f.redirect_host = std::move(host);
  return f;
}

// Requests for the job's archive on `host`.
int64_t RequestsOn(World& w, const std::string& host) {
  auto stats = w.service().DownloadStats("job-0001");
  if (!stats) return 0;
  auto tally = sandbox::TallyByHost(*stats);
  return tally.contains(host) ? tally[host].requests : 0;
}

TEST(Secrets, DownloadRedirectedToAnotherHost) {
  struct Row {
    std::string name;
    std::function<void(sandbox::JobFaults&)> fault;
    int status;
    std::string err;
    TokenVia via;
  };
  const Row rows[] = {
      {"complete", [](auto&) {}, 0, "", TokenVia::kEnvironment},
      {"complete, token as flag", [](auto&) {}, 0, "", TokenVia::kFlag},
      {"then 404", [](auto& f) { f.serve.first_status = 404; }, 1,
       "unexpected status code: 404\n", TokenVia::kFlag},
      {"then dropped inside an entry, resumed",
       [](auto& f) { f.serve.drop_at = 2000, f.serve.fault_times = sandbox::FaultTimes(1); }, 0, "",
       TokenVia::kFlag},
      {"then dropped inside an entry, every time", [](auto& f) { f.serve.drop_at = 2000; }, 1,
       "could not download file job-0001.stl: unexpected EOF\n", TokenVia::kEnvironment},
      {"then a corrupt CRC", [](auto& f) { f.corrupt_crc = true; }, 1,
       "could not download file job-0001.stl: zip: checksum error\n", TokenVia::kFlag},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    World w;
    sandbox::JobFaults f = RedirectedTo("localhost");
    row.fault(f);
    w.service().SetNextJobFaults(f);
    auto run = w.Run(kExport, row.via);
    EXPECT_EQ(run.status, row.status) << run.err;
    EXPECT_EQ(run.err, row.err);
    EXPECT_GT(RequestsOn(w, "localhost"), 0);
    EXPECT_EQ(TokenLeaks(w, run), std::vector<std::string>{});
    // The API itself did see the token: the run really carried it.
    auto api = w.service().ApiLog();
    ASSERT_FALSE(api.empty());
    EXPECT_EQ(api.front().request.Header("Authorization"), std::string("Bearer ") + kToken);

    std::vector<std::string> want;
    if (row.status == 0) want.push_back("+cwd/out/job-0001/job-0001.stl");
    EXPECT_EQ(w.Changes(), want);
    if (row.status == 0) {
      auto files = w.service().JobFiles("job-0001");
      ASSERT_TRUE(files);
      EXPECT_EQ(w.Files()["cwd/out/job-0001/job-0001.stl"], files->front().data);
    }
    EXPECT_EQ(ProcessesInside(w.dir()), std::vector<int>{});
  }
}

// A download host of its own that sees every header of every request for
// the archive and sends the client on to the service's archive under
// another host name: no header, of any name, carries the token.
TEST(Secrets, NoHeaderToTheDownloadHostCarriesTheToken) {
  World w;
  int port = w.service().port();
  std::mutex mu;
  std::vector<sandbox::Request> seen;
  sandbox::Server host([&](const sandbox::Request& r, sandbox::Conn& c) {
    {
      std::lock_guard<std::mutex> lock(mu);
      seen.push_back(r);
    }
    sandbox::Reply(c, 302, "text/plain", "moved\n",
                   {{"Location", "http://localhost:" + std::to_string(port) + r.target}});
  });
  ASSERT_TRUE(host.Start());
  sandbox::ApiFault to_host;
  to_host.kind = sandbox::ApiFault::Kind::kBadDownloadUrl;
  to_host.url = host.url() + "/download/job-0001.zip";
  w.service().AddApiFaults(to_host, 2);  // the create reply and the first poll

  auto run = w.Run(kExport, TokenVia::kFlag);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(TokenLeaks(w, run), std::vector<std::string>{});
  std::lock_guard<std::mutex> lock(mu);
  ASSERT_FALSE(seen.empty());
  for (const sandbox::Request& r : seen) {
    EXPECT_EQ(r.target.find(kToken), std::string::npos) << r.target;
    for (const auto& [name, value] : r.headers) {
      EXPECT_EQ(value.find(kToken), std::string::npos) << name;
      std::string lower = name;
      for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
      EXPECT_NE(lower, "authorization");
    }
  }
  EXPECT_EQ(w.Changes(), std::vector<std::string>{"+cwd/out/job-0001/job-0001.stl"});
}

// An API host that sends the client on to another host: the token stays
// behind, and the other host's refusal is what the user sees.
TEST(Secrets, ApiRedirectedToAnotherHost) {
  World w;
  w.service().AddArchiveJob("PK\5\6", {{"a.stl", 1}});
  int port = w.service().port();
  sandbox::Server api([port](const sandbox::Request& r, sandbox::Conn& c) {
    sandbox::Reply(c, 302, "text/plain", "moved\n",
                   {{"Location", "http://localhost:" + std::to_string(port) + r.target}});
  });
  ASSERT_TRUE(api.Start());
  for (TokenVia via : {TokenVia::kEnvironment, TokenVia::kFlag}) {
    auto run = w.Run({"info", "job-0001"}, via, api.url() + "/api/");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "unexpected status code 401: missing API token\n");
    EXPECT_EQ(TokenLeaks(w, run), std::vector<std::string>{});
  }
  auto log = w.service().ApiLog();
  ASSERT_EQ(log.size(), 2u);
  for (const auto& rec : log) {
    EXPECT_EQ(rec.request.Header("Host"), "localhost:" + std::to_string(port));
    EXPECT_FALSE(rec.request.HasHeader("Authorization"));
  }
  EXPECT_EQ(w.Changes(), std::vector<std::string>{});
}

}  // namespace
}  // namespace e2e
