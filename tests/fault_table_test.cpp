// Every way a run of qrx can fail, one run each: the API refusing or
// garbling its replies, the download host misbehaving, the archive lying,
// the local disk saying no. For every row: the exact message on standard
// error, exit status 1, no file left that is new (nothing half-written under
// its final name, no temporary file), no file that existed changed, no
// process left, and the API token nowhere but in the API's own requests.
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>

#include <gtest/gtest.h>

#include "base/strings.h"
#include "tests/world.h"

namespace e2e {
namespace {

// What an export prints once its job is done and the download begins.
const char kDownloading[] =
    "Export job job-0001 started\nPreview URL: {root}/preview/job-0001\n"
    "Export job finished.\nDownloading...\n";

// What an export prints before its first poll.
const char kStarted[] = "Export job job-0001 started\n";

// Far above what the program needs (some 30 MB), far below what an
// unbounded reply or directory would take.
constexpr long long kBoundedMemory = 256LL << 20;

struct Row {
  std::string name;
  std::vector<std::string> args;
  std::function<void(World&)> arrange;  // faults and files, before the run
  std::string out;                      // exact, "{root}" and "{host}" expanded
  std::string err;                      // exact, "{root}" and "{host}" expanded
  TokenVia via = TokenVia::kEnvironment;
  long long address_space = 0;          // see World::address_space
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

// The normal reply with some members set (a JSON object) and some removed.
sandbox::ApiFault Patch(std::string patch, std::vector<std::string> drop = {}) {
  sandbox::ApiFault f;
  f.kind = sandbox::ApiFault::Kind::kPatch;
  f.patch = std::move(patch);
  f.drop = std::move(drop);
  return f;
}

sandbox::ApiFault Body(int status, std::string body) {
  sandbox::ApiFault f;
  f.kind = sandbox::ApiFault::Kind::kBody;
  f.status = status;
  f.body = std::move(body);
  return f;
}

// A 200 reply of `size` bytes, or without end when negative.
sandbox::ApiFault Large(int64_t size) {
  sandbox::ApiFault f;
  f.kind = sandbox::ApiFault::Kind::kLarge;
  f.size = size;
  return f;
}

// An HTML error page of about 6 kB, as a proxy in front of the API sends.
std::string HtmlPage() {
  std::string page = "<!DOCTYPE html>\n<html><head><title>404 Not Found</title></head><body>\n";
  while (page.size() < 6000) page += "<p>The requested URL was not found on this server.</p>\n";
  return page + "</body></html>\n";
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

// The create reply is the service's own; the fault hits the first poll.
std::function<void(World&)> OnPoll(sandbox::ApiFault fault) {
  return [fault](World& w) {
    w.AfterApiRequests(1, [fault](sandbox::Service& s) { s.AddApiFaults(fault); });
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
    w.address_space = row.address_space;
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
      // The status is what counts, however long the page behind it.
      {"info: 404 with a 6 kB HTML page", {"info", "big"}, Api(Body(404, HtmlPage())), "",
       "unexpected status code 404\n"},
      {"export: 404 with a 6 kB HTML page", kExport, Api(Body(404, HtmlPage())), "",
       "unexpected status code 404\n"},
      // Replies are read up to 16 MiB; memory stays bounded.
      {"info: endless reply", info, JobThenApi(Large(-1)), "",
       "reply from {host} is larger than the limit of 16 MiB\n", TokenVia::kEnvironment,
       kBoundedMemory},
      {"info: 300 MB reply", info, JobThenApi(Large(300'000'000)), "",
       "reply from {host} is larger than the limit of 16 MiB\n", TokenVia::kEnvironment,
       kBoundedMemory},
      {"export: endless poll reply", kExport, OnPoll(Large(-1)), kStarted,
       "reply from {host} is larger than the limit of 16 MiB\n", TokenVia::kEnvironment,
       kBoundedMemory},
  });
}

// A job id names the job's folder and every later request: one that could
// name another folder, or none, is refused before anything is written.
TEST(FaultTable, JobIds) {
  const char kNoId[] = "reply for export job \"job-0001\" holds no job id\n";
  RunRows({
      {"created with id .", kExport, Api(Patch(R"({"id":"."})")), "",
       "invalid export job id \".\"\n"},
      {"created with id ..", kExport, Api(Patch(R"({"id":".."})")), "",
       "invalid export job id \"..\"\n"},
      {"created with an empty id", kExport, Api(Patch(R"({"id":""})")), "",
       "invalid export job id \"\"\n"},
      {"created without an id", kExport, Api(Patch("{}", {"id"})), "",
       "invalid export job id \"\"\n"},
      {"created with id a/b", kExport, Api(Patch(R"({"id":"a/b"})")), "",
       "invalid export job id \"a/b\"\n"},
      {"created with id a\\b", kExport, Api(Patch(R"({"id":"a\\b"})")), "",
       "invalid export job id \"a\\\\b\"\n"},
      {"created with a NUL in the id", kExport, Api(Patch(R"({"id":"job\u0000-1"})")), "",
       "invalid export job id \"job\\x00-1\"\n"},
      {"polled with id .", kExport, OnPoll(Patch(R"({"id":"."})")), kStarted,
       "invalid export job id \".\"\n"},
      {"polled with id a/b", kExport, OnPoll(Patch(R"({"id":"a/b"})")), kStarted,
       "invalid export job id \"a/b\"\n"},
      {"polled with an empty id", kExport, OnPoll(Patch(R"({"id":""})")), kStarted, kNoId},
      {"polled without an id", kExport, OnPoll(Patch("{}", {"id"})), kStarted, kNoId},
      {"empty poll body", kExport, OnPoll(Body(200, "")), kStarted, kNoId},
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
      // The same, rebuilt within the second of its Last-Modified: If-Range
      // by date still matches, and the new ETag of the part tells the change.
      {"archive changed under the same Last-Modified while a dropped read waits", kExport,
       Job([](auto& f) {
         f.serve.drop_at = 2000;
         f.serve.fault_times = sandbox::FaultTimes(1);
         f.change_when_spent = true;
         f.keep_last_modified = true;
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
      // A NUL would cut the name to y.stl on disk.
      {"entry name with a NUL", kExport,
       Job([](auto& f) { f.hostile_entry = std::string("y.stl\0junk", 10); }), kDownloading,
       "could not download file y.stl\\x00junk: open y.stl\\x00junk: invalid argument\n"},
      // The end record claims 3.75 GB of directory, and the archive holds
      // nothing but headers with 64 kB names up to there.
      {"multi-GB central directory claimed", kExport,
       Job([](auto& f) { f.claimed_directory = 0xF0000000; }), kDownloading,
       "zip: central directory of 4026531840 bytes is larger than the limit of 256 MiB\n",
       TokenVia::kEnvironment, kBoundedMemory},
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
      // Refused before the job is created: the download would refuse it
      // after the job was paid for.
      {"a dangling symbolic link at --output-file",
       {"export", "--center", "13.4,52.52", "--size", "100,100", "--output-file", "model.stl"},
       [](World& w) { (void)symlink("nowhere.stl", (w.cwd() + "/model.stl").c_str()); }, "",
       "output file already exists\n"},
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

// What reached a terminal, with the escaped forms of the program's own line
// control, carriage return, line end and erase-line, taken out: a control
// byte left in it came from the service.
std::string RawControls(const std::string& terminal) {
  std::string raw;
  for (size_t i = 0; i < terminal.size(); ++i) {
    unsigned char ch = static_cast<unsigned char>(terminal[i]);
    if (ch == '\r' || ch == '\n') continue;
    if (terminal.compare(i, 3, "\033[K") == 0) {
      i += 2;
      continue;
    }
    if (std::iscntrl(ch) || (ch == 0xC2 && i + 1 < terminal.size() &&
                             static_cast<unsigned char>(terminal[i + 1]) < 0xA0)) {
      raw += quarrix::base::EscapeControls(terminal.substr(i, 1));
    }
  }
  return raw;
}

// The progress line and the messages on a terminal show the job id, its
// state and the entry names the service sends escaped; only the program's
// own carriage return and erase-line reach the terminal as they are.
TEST(FaultTable, ServiceTextOnTheProgressLine) {
  struct TermRow {
    std::string name;
    std::function<void(World&)> arrange;
    int status;
    std::string shown;   // in the terminal's text, escaped
    std::string out_has;  // in standard output
  };
  const std::vector<TermRow> rows = {
      {"job id retitling the window", Api(Patch(R"({"id":"job\u001b]0;PWNED\u0007-1"})")), 1,
       "invalid export job id \"job\\x1b]0;PWNED\\a-1\"", ""},
      {"state clearing the screen", Api(Patch(R"({"status":"\u001b[2J\u001b[31mEVIL"})")), 0,
       "export job job-0001: \\x1b[2J\\x1b[31mEVIL, 0 s", "Export job finished.\n"},
      {"state with a C1 control", Api(Patch(R"({"status":"\u009b2Jx"})")), 0,
       "export job job-0001: \\u009b2Jx, 0 s", "Export job finished.\n"},
      {"entry name blinking", Job([](auto& f) { f.hostile_entry = "\x1b[5mx.stl"; }), 0,
       "\\x1b[5mx.stl: ", "Downloading...\n"},
      // Not an escape, but text from the service too: a link a strict
      // parser refuses is shown percent-encoded.
      {"non-ASCII preview link", OnPoll(Patch(R"({"preview_url":"http://example.test/pr\u00e9vue/a|b"})")),
       0, "export job job-0001: pending", "Preview URL: http://example.test/pr%C3%A9vue/a%7Cb\n"},
  };
  for (const TermRow& row : rows) {
    SCOPED_TRACE(row.name);
    World w;
    row.arrange(w);
    w.stderr_tty = true;
    auto run = w.Run(kExport);
    EXPECT_EQ(run.status, row.status) << run.err;
    EXPECT_EQ(RawControls(run.err), "");
    EXPECT_NE(run.err.find(row.shown), std::string::npos) << quarrix::base::EscapeControls(run.err);
    EXPECT_NE(run.out.find(row.out_has), std::string::npos) << run.out;
    EXPECT_EQ(TokenLeaks(w, run), std::vector<std::string>{});
  }
}

}  // namespace
}  // namespace e2e
