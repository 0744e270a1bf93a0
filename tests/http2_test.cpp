// Extracting from a download host that speaks HTTP/2 (Debian's nginx): the
// first GET and every range request share one connection, with the very
// requests sent over HTTP/1.1; a host that speaks only HTTP/1.1 is served as
// before. A stream reset mid-entry, a connection dropped mid-entry and a
// GOAWAY are taken up again where they stopped; a host that agrees to
// HTTP/2 and then sends no valid frame fails with nothing left on disk.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <fstream>
#include <map>

#include "quarrix/export_job.h"
#include "quarrix/http.h"
#include "sandbox/http_server.h"
#include "sandbox/service.h"
#include "sandbox/test_pki.h"
#include "tests/support/fake_clock.h"
#include "tests/support/files.h"
#include "tests/support/nginx.h"
#include "zip/writer.h"

// Apart from the other network tests built into the same binary.
namespace http2 {
namespace {

using quarrix::testing::FilesBelow;
using quarrix::testing::Nginx;
using quarrix::testing::Noise;
using quarrix::testing::ReadFileText;
using quarrix::testing::ScratchDir;

// 512 KiB of terrain, ten small models, then 16 MiB of city model: the
// first reply is abandoned with far more than a flow-control window's worth
// left, streams abandoned among the models have little left.
std::vector<quarrix::zip::FileSpec> Files() {
  std::vector<quarrix::zip::FileSpec> files{{"terrain.bin", Noise(512 * 1024, 1), 0}};
  for (int i = 0; i < 10; ++i) {
    files.push_back({"model_" + std::to_string(i) + ".stl", Noise(4096, 10 + i), i % 2 ? 8 : 0});
  }
  files.push_back({"city.stl", Noise(16 << 20, 3), 0});
  return files;
}

const std::vector<quarrix::zip::FileSpec>& TheFiles() {
  static const auto* files = new std::vector<quarrix::zip::FileSpec>(Files());
  return *files;
}

const std::string& TheArchive() {
  static const auto* archive = new std::string(quarrix::zip::WriteArchive(TheFiles(), {}));
  return *archive;
}

// The test CA, the one authority the transports of these tests trust.
std::string g_ca_file;

void TrustOnly(const sandbox::TestPki& pki) { g_ca_file = pki.path("ca.pem"); }

quarrix::ExportJob Job(const std::string& url, const std::vector<std::string>& entries) {
  quarrix::ExportJob job;
  job.Id = "job-h2";
  job.Status = "done";
  job.Download_url = *quarrix::Url::Parse(url);
  for (const auto& f : TheFiles()) {
    if (entries.empty() || std::ranges::count(entries, f.name)) job.Download_content[f.name] = 0;
  }
  return job;
}

// Downloads over a transport like the one `qrx export` and a download's
// own use (a spare connection, HTTP/2 offered); retries without pauses.
quarrix::Status Download(const quarrix::ExportJob& job, const std::string& dir,
                         std::function<void(const quarrix::DownloadProgress&)> progress = {}) {
  quarrix::DownloadOptions opts;
  opts.clock = std::make_shared<quarrix::testing::FakeClock>();
  opts.progress = std::move(progress);
  quarrix::http::TransportOptions t;
  t.ca_file = g_ca_file;
  t.spare_connection = true;
  t.http2 = true;
  // A small receive buffer keeps the server from sending far ahead of
  // the reader on loopback, so that a failure mid-entry is met mid-entry.
  t.receive_buffer = 128 * 1024;
  opts.transport = quarrix::http::NewTransport(t);
  return job.Download(dir, opts);
}

void ExpectFiles(const quarrix::ExportJob& job, const std::string& dir) {
  for (const auto& f : TheFiles()) {
    if (!job.Download_content.contains(f.name)) continue;
    EXPECT_EQ(ReadFileText(dir + "/" + job.Id + "/" + f.name), f.data) << f.name;
  }
  EXPECT_EQ(FilesBelow(dir).size(), job.Download_content.size());
}

std::vector<Nginx::Request> OnPort(const std::vector<Nginx::Request>& log, int port) {
  std::vector<Nginx::Request> out;
  std::ranges::copy_if(log, std::back_inserter(out), [&](const auto& r) { return r.port == port; });
  return out;
}

// What the requests asked for, in order.
std::vector<std::string> Asked(const std::vector<Nginx::Request>& log) {
  std::vector<std::string> out;
  for (const auto& r : log) out.push_back(r.uri + " [" + r.range + "] [" + r.if_range + "]");
  return out;
}

bool AllOver(const std::vector<Nginx::Request>& log, const std::string& protocol) {
  return std::ranges::all_of(log, [&](const auto& r) { return r.protocol == protocol; });
}

class Http2Host : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(pki_.ok());
    ASSERT_FALSE(www_.path().empty());
    std::ofstream(www_.path() + "/archive.zip", std::ios::binary) << TheArchive();
    TrustOnly(pki_);
  }

  std::unique_ptr<Nginx> StartNginx(std::string directives = "") {
    auto n = std::make_unique<Nginx>(Nginx::Options{pki_.path("server.pem"), pki_.path("server.key"),
                                                    www_.path(), std::move(directives)});
    EXPECT_TRUE(n->ok()) << "nginx did not start (scripts/install-deps.sh installs it): "
                         << n->ErrorLog();
    return n;
  }

  sandbox::TestPki pki_;
  ScratchDir www_{"qx-h2-www"};
};

struct Row {
  std::string name;
  std::vector<std::string> entries;  // empty: all
};

void PrintTo(const Row& row, std::ostream* os) { *os << row.name; }

class Http2Extraction : public Http2Host, public testing::WithParamInterface<Row> {};

// The same extraction from the same nginx, once on a port without HTTP/2
// (served as before: two connections, the first reply's and one for every
// range request) and once on a port that offers it (one connection).
TEST_P(Http2Extraction, OneConnectionAndTheRequestsOfHttp11) {
  auto nginx = StartNginx();
  ASSERT_TRUE(nginx->ok());
  ScratchDir h1_dir("qx-h2-out1"), h2_dir("qx-h2-out2");
  auto h1_job = Job(nginx->h1_url() + "/archive.zip", GetParam().entries);
  auto h2_job = Job(nginx->h2_url() + "/archive.zip", GetParam().entries);
  auto st = Download(h1_job, h1_dir.path());
  ASSERT_TRUE(st.has_value()) << st.error().message();
  ExpectFiles(h1_job, h1_dir.path());
  st = Download(h2_job, h2_dir.path());
  ASSERT_TRUE(st.has_value()) << st.error().message();
  ExpectFiles(h2_job, h2_dir.path());

  nginx->Stop();
  auto log = nginx->Log();
  auto h1 = OnPort(log, nginx->h1_port()), h2 = OnPort(log, nginx->h2_port());
  EXPECT_TRUE(AllOver(h1, "HTTP/1.1"));
  EXPECT_GE(Nginx::Connections(h1), 2u);  // a new one after each stream left with much to go
  EXPECT_TRUE(AllOver(h2, "HTTP/2.0"));
  EXPECT_EQ(Nginx::Connections(h2), 1u);
  ASSERT_GE(h2.size(), 2u);
  EXPECT_EQ(h2.front().range, "");  // the plain GET first
  EXPECT_EQ(Asked(h2), Asked(h1));
}

const std::vector<std::string> kSome = {"model_2.stl", "model_5.stl", "city.stl"};
INSTANTIATE_TEST_SUITE_P(Rows, Http2Extraction,
                         testing::Values(Row{"One", {"model_4.stl"}}, Row{"Some", kSome},
                                         Row{"All", {}}),
                         [](const auto& info) { return info.param.name; });

// `next` takes up a read of the bytes [from, to) again where it stopped:
// a range request for a byte inside them, with the If-Range of the others.
void ExpectResumes(const Nginx::Request& next, const std::string& if_range, int64_t from,
                   int64_t to) {
  ASSERT_TRUE(next.range.starts_with("bytes=")) << next.range;
  int64_t at = std::atoll(next.range.c_str() + 6);
  EXPECT_GT(at, from);
  EXPECT_LT(at, to);
  EXPECT_FALSE(if_range.empty());
  EXPECT_EQ(next.if_range, if_range);
}

// Where city.stl's data lies in the archive: it is stored, and last.
std::pair<int64_t, int64_t> CityBytes() {
  const auto& a = TheArchive();
  size_t name = a.find("city.stl");  // its local header's name
  return {static_cast<int64_t>(name), static_cast<int64_t>(name + 8 + (16 << 20))};
}

TEST_F(Http2Host, DroppedConnectionMidEntryIsResumedOnANewOne) {
  auto nginx = StartNginx();
  ASSERT_TRUE(nginx->ok());
  ScratchDir dir("qx-h2-out");
  auto job = Job(nginx->h2_url() + "/archive.zip", {"city.stl"});
  bool dropped = false;
  auto st = Download(job, dir.path(), [&](const quarrix::DownloadProgress& p) {
    if (!dropped && p.written >= (1 << 20)) {
      dropped = true;
      ASSERT_TRUE(nginx->Restart());
    }
  });
  ASSERT_TRUE(st.has_value()) << st.error().message();
  ASSERT_TRUE(dropped);
  ExpectFiles(job, dir.path());
  nginx->Stop();
  auto log = nginx->Log();
  EXPECT_TRUE(AllOver(log, "HTTP/2.0"));
  EXPECT_EQ(Nginx::Connections(log), 2u);
  // The entry's stream went with the first connection (nginx, stopped at
  // once, does not log it); the request that took it up again is the one
  // on the new connection, and the file's bytes show it asked for the
  // right one.
  ASSERT_GE(log.size(), 2u);
  EXPECT_NE(log.back().connection, log.front().connection);
  EXPECT_NE(log[log.size() - 2].connection, log.back().connection);
  auto [from, to] = CityBytes();
  ExpectResumes(log.back(), log[1].if_range, from, to);
}

// nginx passes the archive on from the sandbox, which drops its own
// connection mid-entry: nginx then resets that stream, and only it.
TEST_F(Http2Host, ResetStreamMidEntryIsResumedOnTheSameConnection) {
  sandbox::Service service(sandbox::ServiceOptions{.token = "t"});
  ASSERT_TRUE(service.Start());
  std::map<std::string, int64_t> content{{"city.stl", 0}};
  std::string id = service.AddArchiveJob(TheArchive(), content);
  auto [from, to] = CityBytes();
  sandbox::JobFaults faults;
  faults.serve.drop_at = from + (4 << 20);
  faults.serve.fault_times = sandbox::FaultTimes(1);
  ASSERT_TRUE(service.SetJobFaults(id, faults).has_value());
  auto nginx = StartNginx("location /download/ { proxy_pass " + service.url() +
                          "; proxy_buffering off; proxy_http_version 1.1; }");
  ASSERT_TRUE(nginx->ok());

  ScratchDir dir("qx-h2-out");
  auto job = Job(nginx->h2_url() + "/download/" + id + ".zip", {"city.stl"});
  job.Id = id;
  auto st = Download(job, dir.path());
  ASSERT_TRUE(st.has_value()) << st.error().message();
  ExpectFiles(job, dir.path());
  nginx->Stop();
  auto log = nginx->Log();
  EXPECT_TRUE(AllOver(log, "HTTP/2.0"));
  EXPECT_EQ(Nginx::Connections(log), 1u);
  // The cut reply: nginx logs it with the status it had begun.
  auto it = std::ranges::find_if(log, [&](const auto& r) {
    return r.status == 206 && r.range.starts_with("bytes=") &&
           std::atoll(r.range.c_str() + 6) < from + (4 << 20) &&
           std::atoll(r.range.c_str() + 6) + (16 << 20) > from;
  });
  ASSERT_NE(it, log.end());
  ASSERT_NE(it + 1, log.end());
  ExpectResumes(*(it + 1), it->if_range, std::atoll(it->range.c_str() + 6), to);
  auto stats = service.DownloadStats(id);
  ASSERT_TRUE(stats.has_value());
  EXPECT_EQ(stats->plain_requests + stats->range_requests, static_cast<int64_t>(log.size()));
}

// nginx says GOAWAY after every second request on a connection: the streams
// it accepted end normally, later requests go to a new connection.
TEST_F(Http2Host, GoawayMovesLaterRequestsToANewConnection) {
  auto nginx = StartNginx("keepalive_requests 2;");
  ASSERT_TRUE(nginx->ok());
  ScratchDir dir("qx-h2-out");
  auto job = Job(nginx->h2_url() + "/archive.zip", kSome);
  auto st = Download(job, dir.path());
  ASSERT_TRUE(st.has_value()) << st.error().message();
  ExpectFiles(job, dir.path());
  nginx->Stop();
  auto log = nginx->Log();
  EXPECT_TRUE(AllOver(log, "HTTP/2.0"));
  EXPECT_EQ(Nginx::Connections(log), (log.size() + 1) / 2);
}

// Two replies read in turns, each paused while the other is read: neither
// stalls nor holds the other back. Each reply is driven on its own, so
// libcurl gives the second one a connection of its own rather than a stream
// beside the paused one.
TEST_F(Http2Host, TwoRepliesReadInTurnsNeitherHoldsBackTheOther) {
  auto nginx = StartNginx();
  ASSERT_TRUE(nginx->ok());
  quarrix::http::TransportOptions topts;
  topts.ca_file = g_ca_file;
  topts.http2 = true;
  topts.stall_timeout = std::chrono::seconds(5);
  quarrix::http::Client client(quarrix::http::NewTransport(topts));
  auto first = quarrix::http::NewRequest("GET", nginx->h2_url() + "/archive.zip");
  auto second = *first;
  second.header.Set("Range", "bytes=4096-");
  auto a = client.Do(*first);
  ASSERT_TRUE(a.has_value()) << a.error().message();
  auto b = client.Do(second);
  ASSERT_TRUE(b.has_value()) << b.error().message();
  ASSERT_EQ((*b)->status_code, 206);
  std::string got_a, got_b;
  std::array<char, 64 * 1024> buf;
  const size_t kEach = 4 << 20;
  auto started = std::chrono::steady_clock::now();
  for (int turn = 0; got_a.size() < kEach || got_b.size() < kEach; ++turn) {
    auto& res = turn % 2 ? *b : *a;
    auto& got = turn % 2 ? got_b : got_a;
    auto n = res->body->Read(buf);
    ASSERT_TRUE(n.has_value()) << n.error().message();
    ASSERT_GT(*n, 0u);
    got.append(buf.data(), *n);
  }
  EXPECT_TRUE(TheArchive().starts_with(got_a));
  EXPECT_TRUE(TheArchive().substr(4096).starts_with(got_b));
  auto read = std::chrono::steady_clock::now() - started;
  EXPECT_LT(read, std::chrono::seconds(3));
  a->reset();
  b->reset();
  // libcurl sends the reset of a stream with the connection's next request,
  // or closes the connection when its transport goes; nginx logs a stream
  // once it has ended.
  client.transport.reset();
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (nginx->Log().size() < 2 && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  nginx->Stop();
  auto log = nginx->Log();
  EXPECT_EQ(log.size(), 2u);
  EXPECT_TRUE(AllOver(log, "HTTP/2.0"));
  EXPECT_EQ(Nginx::Connections(log), 2u);
}

// A host that agrees to HTTP/2 through ALPN and then answers in HTTP/1.1.
TEST_F(Http2Host, BrokenFramesFailClearlyAndLeaveNothing) {
  sandbox::Server server([](const sandbox::Request&, sandbox::Conn& c) {
    sandbox::Reply(c, 200, "application/zip", TheArchive());
  });
  ASSERT_TRUE(server.UseTls(pki_.path("server.pem"), pki_.path("server.key")).has_value());
  server.ClaimHttp2();
  ASSERT_TRUE(server.Start().has_value());
  ScratchDir dir("qx-h2-out");
  std::string url = server.url() + "/archive.zip";
  auto st = Download(Job(url, {"city.stl"}), dir.path());
  ASSERT_FALSE(st.has_value());
  EXPECT_TRUE(st.error().message().starts_with("Get \"" + url + "\": ")) << st.error().message();
  EXPECT_NE(st.error().message().find("broken HTTP/2 from 127.0.0.1:"), std::string::npos)
      << st.error().message();
  EXPECT_EQ(FilesBelow(dir.path()), std::vector<std::string>{});
}

}  // namespace
}  // namespace http2
