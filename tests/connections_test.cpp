// How many TCP connections extracting costs against a keep-alive HTTP/1.1
// host: the first reply's, abandoned once the archive is open, and one more
// that serves every range request, for one, some and all entries; over
// HTTPS the second resumes the TLS session of the first. Streams abandoned
// with little left are read to their end to keep their connection.
#include <gtest/gtest.h>

#include <algorithm>

#include "quarrix/download.h"
#include "quarrix/export_job.h"
#include "quarrix/http.h"
#include "sandbox/service.h"
#include "sandbox/test_pki.h"
#include "tests/support/files.h"
#include "zip/writer.h"

// Apart from the other network tests built into the same binary.
namespace connections {
namespace {

using quarrix::testing::Noise;
using quarrix::testing::ReadFileText;
using quarrix::testing::ScratchDir;

// 256 KiB of terrain, then ten small models: the first reply has far more
// than 64 KiB left when it is abandoned, a stream abandoned among the
// models has less.
std::vector<quarrix::zip::FileSpec> Files() {
  std::vector<quarrix::zip::FileSpec> files{{"terrain.bin", Noise(256 * 1024, 1), 0}};
  for (int i = 0; i < 10; ++i) {
    files.push_back({"model_" + std::to_string(i) + ".stl", Noise(4096, 10 + i), i % 2 ? 8 : 0});
  }
  return files;
}

struct Row {
  std::string name;
  bool tls;
  std::vector<std::string> entries;  // empty: all
};

void PrintTo(const Row& row, std::ostream* os) { *os << row.name; }

const std::vector<std::string> kSome = {"model_2.stl", "model_5.stl", "model_8.stl"};
const Row kRows[] = {
    {"OneHttp", false, {"model_4.stl"}},  {"SomeHttp", false, kSome},  {"AllHttp", false, {}},
    {"OneHttps", true, {"model_4.stl"}},  {"SomeHttps", true, kSome},  {"AllHttps", true, {}},
};

class Connections : public testing::TestWithParam<Row> {};

TEST_P(Connections, AtMostTwo) {
  const Row& row = GetParam();
  sandbox::TestPki pki;
  ASSERT_TRUE(pki.ok());
  sandbox::ServiceOptions opt;
  opt.token = "t";
  quarrix::http::TransportOptions transport;
  if (row.tls) {
    opt.tls_cert = pki.path("server.pem");
    opt.tls_key = pki.path("server.key");
    transport.ca_file = pki.path("ca.pem");
  }
  sandbox::Service service(opt);
  ASSERT_TRUE(service.Start());
  auto files = Files();
  std::map<std::string, int64_t> content;
  for (const auto& f : files) {
    if (row.entries.empty() || std::ranges::count(row.entries, f.name)) content[f.name] = 0;
  }
  std::string id = service.AddArchiveJob(quarrix::zip::WriteArchive(files, {}), content);

  quarrix::ExportJob job;
  job.Id = id;
  job.Status = "done";
  job.Download_url = *quarrix::Url::Parse(service.url() + "/download/" + id + ".zip");
  job.Download_content = content;
  ScratchDir dir("qx-conn");
  ASSERT_FALSE(dir.path().empty());
  quarrix::DownloadOptions dl;
  dl.transport = quarrix::http::NewTransport(transport);
  auto st = job.Download(dir.path(), dl);
  ASSERT_TRUE(st.has_value()) << st.error().message();
  for (const auto& f : files) {
    if (!content.contains(f.name)) continue;
    EXPECT_EQ(ReadFileText(dir.path() + "/" + id + "/" + f.name), f.data) << f.name;
  }

  auto stats = service.DownloadStats(id);
  ASSERT_TRUE(stats.has_value());
  EXPECT_EQ(stats->plain_requests, 1);
  EXPECT_EQ(stats->connections, 2);
  EXPECT_EQ(stats->resumed_connections, row.tls ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(Rows, Connections, testing::ValuesIn(kRows),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace connections
