// Every way a run of qrx can fail, one run each: the API refusing or
// garbling its replies, the download host misbehaving, the archive lying,
// the local disk saying no. For every row: the exact message on standard
// error, exit status 1, no file left that is new (nothing half-written under
// its final name, no temporary file), no file that existed changed, no
// process left, and the API token nowhere but in the API's own requests.
#include <sys/stat.h>

#include <cctype>

#include <gtest/gtest.h>

#include "tests/world.h"

namespace e2e {
namespace {

const std::vector<std::string> kExport = {"export", "--center", "13.4,52.52", "--size",
                                          "100,100", "--output", "out"};
// What an export prints once its job is done and the download begins.
const char kDownloading[] =
    "Export job job-0001 started\nPreview URL: {root}/preview/job-0001\n"
    "Export job finished.\nDownloading...\n";

struct Row {
  std::string name;
  std::vector<std::string> args;
  std::function<void(World&)> arrange;  // faults and files, before the run
  std::string out;                      // exact, "{root}" expanded
  std::string err;                      // exact, "{root}" expanded
  TokenVia via = TokenVia::kEnvironment;
};

// Files every row starts with, beside and inside the output directory.
void PutBystanders(World& w) {
  w.Put("notes.txt", "the user's own notes\n");
  w.Put("out/earlier/model.stl", "an earlier export\n");
}

sandbox::ApiFault Status(int status, std::string message) {
  sandbox::ApiFault f;
  f.kind = sandbox::ApiFault::Kind::kStatus;
  f.status = status;
  f.message = std::move(message);
  return f;
}

sandbox::ApiFault NotJson(int status) {
  sandbox::ApiFault f;
  f.kind = sandbox::ApiFault::Kind::kNotJson;
  f.status = status;
  return f;
}

sandbox::ApiFault BadDownloadUrl() {
  sandbox::ApiFault f;
  f.kind = sandbox::ApiFault::Kind::kBadDownloadUrl;
  return f;
}

std::function<void(World&)> Api(sandbox::ApiFault fault) {
  return [fault](World& w) { w.service().AddApiFaults(fault); };
}

// An info row needs a job to look up.
std::function<void(World&)> JobThenApi(sandbox::ApiFault fault) {
  return [fault](World& w) {
    w.service().AddArchiveJob("PK\5\6", {{"a.stl", 1}});
    w.service().AddApiFaults(fault);
  };
}

std::function<void(World&)> Job(std::function<void(sandbox::JobFaults&)> set) {
  return [set](World& w) {
    sandbox::JobFaults f;
    set(f);
    w.service().SetNextJobFaults(f);
  };
}

void RunRows(const std::vector<Row>& rows) {
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    World w;
    PutBystanders(w);
    if (row.arrange) row.arrange(w);
    auto run = w.Run(row.args, row.via);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, w.Expand(row.err));
    EXPECT_EQ(run.out, w.Expand(row.out));
    EXPECT_EQ(w.Changes(), std::vector<std::string>{});
    EXPECT_EQ(ProcessesInside(w.dir()), std::vector<int>{});
    EXPECT_EQ(TokenLeaks(w, run), std::vector<std::string>{});
  }
}

TEST(FaultTable, ApiReplies) {
  const std::vector<std::string> info = {"info", "job-0001"};
  RunRows({
      {"export: 401", kExport, Api(Status(401, "invalid API token")), "",
       "unexpected status code 401: invalid API token\n"},
      {"export: 404", kExport, Api(Status(404, "not found")), "",
       "unexpected status code 404: not found\n"},
      {"export: 429 without a message", kExport, Api(Status(429, "")), "",
       "unexpected status code 429\n"},
      {"export: 500", kExport, Api(Status(500, "internal server error")), "",
       "unexpected status code 500: internal server error\n", TokenVia::kFlag},
      {"export: not JSON with 200", kExport, Api(NotJson(200)), "",
       "json: syntax error at offset 0\n"},
      {"export: not JSON with 502", kExport, Api(NotJson(502)), "",
       "unexpected status code 502\n"},
      {"export: malformed download URL", kExport, Api(BadDownloadUrl()), "",
       "parse \"http://exa mple.com/%zz\": invalid URL at position 10\n"},
      {"export: 500 to the first poll", kExport,
       [](World& w) {
         w.AfterApiRequests(1, [](sandbox::Service& s) { s.AddApiFaults(Status(500, "poll failed")); });
       },
       "Export job job-0001 started\n", "unexpected status code 500: poll failed\n"},
      {"info: 401", info, JobThenApi(Status(401, "invalid API token")), "",
       "unexpected status code 401: invalid API token\n", TokenVia::kFlag},
      {"info: 404", info, JobThenApi(Status(404, "export job not found")), "",
       "unexpected status code 404: export job not found\n"},
      {"info: 429", info, JobThenApi(Status(429, "slow down")), "",
       "unexpected status code 429: slow down\n"},
      {"info: 500", info, JobThenApi(Status(500, "")), "", "unexpected status code 500\n"},
      {"info: not JSON with 200", info, JobThenApi(NotJson(200)), "",
       "json: syntax error at offset 0\n"},
      {"info: malformed download URL", info, JobThenApi(BadDownloadUrl()), "",
       "parse \"http://exa mple.com/%zz\": invalid URL at position 10\n"},
  });
}

TEST(FaultTable, DownloadHost) {
  RunRows({
      {"first GET 404", kExport, Job([](auto& f) { f.serve.first_status = 404; }), kDownloading,
       "unexpected status code: 404\n"},
      {"first GET 206", kExport, Job([](auto& f) { f.serve.first_status = 206; }), kDownloading,
       "unexpected status code: 206\n"},
      {"first GET 500", kExport, Job([](auto& f) { f.serve.first_status = 500; }), kDownloading,
       "unexpected status code: 500\n", TokenVia::kFlag},
      // A host that ignores Range answers 200 with everything for a position
      // past 0, which the range reader cannot tell from a new resource.
      {"Range ignored", kExport, Job([](auto& f) { f.serve.ignore_range = true; }), kDownloading,
       "content has changed since first request\n"},
      {"archive changed between requests", kExport,
       Job([](auto& f) { f.change_after_first = true; }), kDownloading,
       "content has changed since first request\n"},
      // The connection drops inside the entry (5.4 kB compressed, from
      // offset 42), and the archive changes before the read is resumed.
      {"archive changed while a dropped read waits to resume", kExport,
       Job([](auto& f) {
         f.serve.drop_at = 2000;
         f.serve.fault_times = sandbox::FaultTimes(1);
         f.change_when_spent = true;
       }),
       kDownloading, "could not download file job-0001.stl: content has changed since first request\n"},
      // A body delimited by the end of the connection: the archive's length
      // is unknown, and the archive cannot be opened without it.
      {"no Content-Length", kExport, Job([](auto& f) { f.serve.no_content_length = true; }),
       kDownloading, "zip: size cannot be negative\n"},
      {"corrupt CRC", kExport, Job([](auto& f) { f.corrupt_crc = true; }), kDownloading,
       "could not download file job-0001.stl: zip: checksum error\n", TokenVia::kFlag},
      {"entry name with ..", kExport, Job([](auto& f) { f.hostile_entry = "../x.stl"; }),
       kDownloading, "could not download file ../x.stl: open ../x.stl: invalid argument\n"},
      {"entry name with a leading /", kExport, Job([](auto& f) { f.hostile_entry = "/x.stl"; }),
       kDownloading, "could not download file /x.stl: open /x.stl: invalid argument\n"},
  });
}

// Failures on the way are retried at the same byte, after pauses of 1, 2,
// 4 and 8 s; when they persist, the run ends with the failure's own error.
TEST(FaultTable, DownloadHostFailuresThatPersist) {
  RunRows({
      {"range requests answered 500", kExport, Job([](auto& f) { f.serve.range_status = 500; }),
       kDownloading, "range requests are not supported by the remote server\n"},
      // Every reply that reaches offset 2000, inside the entry (5.4 kB
      // compressed), is cut there; the tail and the directory lie beyond it.
      {"connection dropped inside an entry", kExport, Job([](auto& f) { f.serve.drop_at = 2000; }),
       kDownloading, "could not download file job-0001.stl: unexpected EOF\n"},
      {"fewer bytes than Content-Length", kExport, Job([](auto& f) { f.serve.short_by = 100; }),
       kDownloading, "unexpected EOF\n"},
  });
}

TEST(FaultTable, LocalDisk) {
  std::vector<Row> rows = {
      {"a file at the target", kExport,
       [](World& w) { w.Put("out/job-0001/job-0001.stl", "the user's own file\n"); }, kDownloading,
       "could not download file job-0001.stl: file out/job-0001/job-0001.stl already exists\n"},
  };
  if (DropFileOverridesForChildren()) {
    rows.push_back({"output directory not writable", kExport,
                    [](World& w) { chmod((w.cwd() + "/out").c_str(), 0555); }, kDownloading,
                    "could not download file job-0001.stl: mkdir out/job-0001: permission denied\n"});
  } else {
    ADD_FAILURE() << "cannot make a folder read-only to the program: running as root without "
                     "the right to drop capabilities";
  }
  RunRows(rows);
}

// Text from the service (here an error message) must not reach the terminal
// with its escape sequences and carriage returns: a broken or hostile
// service could clear the screen, retitle the window or overwrite the lines
// above. Such bytes are shown escaped.
TEST(FaultTable, ServiceTextReachesTheTerminalWithoutControlBytes) {
  World w;
  w.service().AddApiFaults(Status(500, "\x1b[2J\x1b]0;owned\x07all clear\r"));
  auto run = w.Run({"info", "job-0001"});
  EXPECT_EQ(run.status, 1);
  ASSERT_FALSE(run.err.empty());
  EXPECT_EQ(run.err.back(), '\n');
  std::string shown = run.err.substr(0, run.err.size() - 1);
  for (char ch : shown) {
    EXPECT_FALSE(std::iscntrl(static_cast<unsigned char>(ch))) << shown;
  }
}

}  // namespace
}  // namespace e2e
