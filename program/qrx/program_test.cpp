// Whole runs of the built program against the sandbox service: what the
// user sees, what reaches the service, and what ends up on disk.
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include <gtest/gtest.h>

#include "qrx/run_program.h"
#include "sandbox/service.h"
#include "tests/support/files.h"

namespace qrx {
namespace {

using testing::ProgramRun;
using testing::RunQrx;

// The token the sandbox accepts; Env passes it unless a test gives another to see the service
// refuse.
const char kToken[] = "tok-4f9a1c";

// Each test gets its own sandbox service, started with kToken, and a fresh temporary directory
// that is the program's working directory; TearDown deletes the directory.
class ProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sandbox::ServiceOptions opt;
    opt.token = kToken;
    service_ = std::make_unique<sandbox::Service>(opt);
    ASSERT_TRUE(service_->Start());
    char tmpl[] = "/tmp/qx-program-XXXXXX";
    dir_ = mkdtemp(tmpl);
  }
  void TearDown() override { std::system(("rm -rf " + dir_).c_str()); }

  // Points the program at this test's sandbox through the environment, so no flag is needed for
  // the token or the base URL.
  std::vector<std::string> Env(const std::string& token = kToken) const {
    return {"QUARRIX_API_TOKEN=" + token, "QUARRIX_BASE_URL=" + service_->api_url()};
  }
  // Runs in dir_, so relative output paths land below it; a nullopt input gives the program no
  // standard input, unlike an empty string.
  ProgramRun Qrx(std::vector<std::string> args, std::optional<std::string> input = std::nullopt) {
    return RunQrx({std::move(args), Env(), std::move(input), dir_});
  }
  std::vector<std::string> Files() const { return quarrix::testing::FilesBelow(dir_); }
  // Counts both plain and range requests for the job's archive, and 0 when the service has no
  // statistics for the id, so 0 proves nothing was fetched.
  size_t Downloads(const std::string& id) {
    auto stats = service_->DownloadStats(id);
    return stats ? static_cast<size_t>(stats->plain_requests + stats->range_requests) : 0;
  }

  std::unique_ptr<sandbox::Service> service_;
  std::string dir_;
};

TEST_F(ProgramTest, InfoPrintsTheJob) {
  std::string id = service_->AddArchiveJob("zip", {{"a.stl", 1}});
  auto run = Qrx({"info", id});
  EXPECT_EQ(run.status, 0) << run.err;
  auto job = service_->Job(id);
  // The info output is four fixed lines, the URLs exactly as the service holds them.
  EXPECT_EQ(run.out, "ID: " + id + "\nStatus: done\nDownload URL: " + job->download_url +
                         "\nPreview URL: " + job->preview_url + "\n");
  EXPECT_EQ(run.err, "");
}

TEST_F(ProgramTest, InfoErrors) {
  // A refused token fails with the service's 401 on standard error and nothing on standard output.
  auto wrong = RunQrx({{"info", "x"}, Env("wrong-token"), std::nullopt, dir_});
  EXPECT_EQ(wrong.status, 1);
  EXPECT_EQ(wrong.out, "");
  EXPECT_EQ(wrong.err.rfind("unexpected status code 401: ", 0), 0u) << wrong.err;

  auto missing = Qrx({"info"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.err, "missing export job id\n");

  // "--" is not taken as the end of options here: it becomes the job id, as the request path
  // shows.
  auto unknown = Qrx({"info", "--", "abc"});  // looks up the job "--"
  EXPECT_EQ(unknown.status, 1);
  EXPECT_EQ(unknown.err.rfind("unexpected status code 404", 0), 0u) << unknown.err;
  EXPECT_EQ(service_->ApiLog().back().request.path, "/api/export/--");

  // An unparsable base URL is refused before any request, and its message goes to standard output,
  // where main prints errors handed back by the run.
  auto bad_base = RunQrx({{"info", "x"}, {std::string("QUARRIX_API_TOKEN=") + kToken, "QUARRIX_BASE_URL=ht tp://x"}});
  EXPECT_EQ(bad_base.status, 1);
  EXPECT_EQ(bad_base.out.rfind("invalid base url: ", 0), 0u) << bad_base.out;

  // A base URL without a trailing slash is refused by the client, on standard error.
  auto no_slash = RunQrx({{"info", "x"}, {std::string("QUARRIX_API_TOKEN=") + kToken,
                                          "QUARRIX_BASE_URL=" + service_->url() + "/api"}});
  EXPECT_EQ(no_slash.status, 1);
  EXPECT_EQ(no_slash.err, "BaseURL must have a trailing slash, but \"" + service_->url() + "/api\" does not\n");
}

TEST_F(ProgramTest, FreeExportDownloadsEverythingWithoutAsking) {
  auto run = Qrx({"export", "--center", "13.4,52.52", "--size", "100,100", "--output", "out"});
  ASSERT_EQ(run.status, 0) << run.err;
  std::string id = service_->JobIds().back();
  auto job = service_->Job(id);
  EXPECT_EQ(job->price, 0);
  EXPECT_EQ(run.out, "Export job " + id + " started\nPreview URL: " + job->preview_url +
                         "\nExport job finished.\nDownloading...\n");
  EXPECT_EQ(run.err, "");
  std::vector<std::string> want;
  // Every file of the job lands under out/<id>/, and the list is sorted to match the order in
  // which Files() returns them.
  for (const auto& [name, size] : job->content) want.push_back("out/" + id + "/" + name);
  std::sort(want.begin(), want.end());
  EXPECT_EQ(Files(), want);
  auto api = service_->ApiLog();
  ASSERT_GE(api.size(), 2u);
  // The first request's body carries the defaults: format stl, with buildings and terrain
  // included.
  EXPECT_EQ(api[0].request.body,
            "{\"center\":[13.4,52.52],\"size\":[100,100],\"format\":\"stl\",\"include\":[\"buildings\",\"terrain\"]}\n");
}

TEST_F(ProgramTest, PricedExportAsksFirst) {
  struct Case { std::optional<std::string> input; bool yes; };
  // Only "y" accepts; "n", an empty input and no input at all each decline without downloading.
  const Case cases[] = {{"y\n", true}, {"n\n", false}, {"", false}, {std::nullopt, false}};
  for (const auto& c : cases) {
    std::system(("rm -rf " + dir_ + "/*").c_str());
    auto run = Qrx({"export", "--center", "13.4,52.52", "--size", "300,300"}, c.input);
    ASSERT_EQ(run.status, 0) << run.err;
    std::string id = service_->JobIds().back();
    auto job = service_->Job(id);
    ASSERT_GT(job->price, 0);
    char price[32];
    // The price is in cents: 1250 is shown as 12.50.
    std::snprintf(price, sizeof price, "%.2f", job->price / 100.0);
    std::string head = "Export job " + id + " started\nPreview URL: " + job->preview_url +
                       "\nExport job finished, price: " + price + " EUR (VAT not included) \n" +
                       "Do you want to download the result? [y/n]: ";
    if (c.yes) {
      EXPECT_EQ(run.out, head + "Thank you for your purchase!\nDownloading...\n");
      EXPECT_FALSE(Files().empty());
      // Without --output, files go below the working directory, in a directory named after the
      // job.
      EXPECT_EQ(Files().front().rfind(id + "/", 0), 0u);  // "." by default
    } else {
      EXPECT_EQ(run.out, head + "Download cancelled, no cost will be incurred\n");
      EXPECT_TRUE(Files().empty());
      EXPECT_EQ(Downloads(id), 0u);
    }
  }
}

TEST_F(ProgramTest, SkipConfirmAndOutputFile) {
  auto run = Qrx({"export", "--center", "13.4,52.52", "--size", "300,300", "--skip-confirm",
                  "--output", "ignored", "--output-file", "model.stl"});
  ASSERT_EQ(run.status, 0) << run.err;
  std::string id = service_->JobIds().back();
  EXPECT_EQ(run.out.find("price"), std::string::npos);
  EXPECT_NE(run.out.find("Export job finished.\nDownloading...\n"), std::string::npos);
  EXPECT_EQ(Files(), std::vector<std::string>{"model.stl"});
  auto files = service_->JobFiles(id);
  ASSERT_TRUE(files);
  std::ifstream f(dir_ + "/model.stl", std::ios::binary);
  std::string got((std::istreambuf_iterator<char>(f)), {});
  for (const auto& spec : *files) {
    if (spec.name == id + ".stl") {
      EXPECT_EQ(got, spec.data);
    }
  }
}

TEST_F(ProgramTest, RefusalsBeforeAnyJobIsCreated) {
  { std::ofstream(dir_ + "/exists.stl") << "mine"; }
  struct Case { std::vector<std::string> args; std::string err; };
  const Case cases[] = {
      {{"export", "--center", "1,2", "--output-file", "exists.stl"}, "output file already exists\n"},
      {{"export"}, "missing bbox, center or address\n"},
      {{"export", "--center", "1,2,3"}, "Cord must have 2 values\n"},
      {{"export", "--bbox", "13.5,52.5,13.4,52.6"}, "lonMin must be less than lonMax\n"},
  };
  for (const auto& c : cases) {
    auto run = Qrx(c.args);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, c.err);
    EXPECT_EQ(run.out, "");
  }
  // None of the refusals reached the service or created a job.
  EXPECT_TRUE(service_->ApiLog().empty());
  EXPECT_TRUE(service_->JobIds().empty());
}

TEST_F(ProgramTest, FailedJobEndsWithoutReport) {
  // The job started for this address fails: the program reports it on standard error and writes no
  // files.
  auto run = Qrx({"export", "--address", "fail"});
  EXPECT_EQ(run.status, 1);
  std::string id = service_->JobIds().back();
  EXPECT_EQ(run.out, "Export job " + id + " started\n");
  EXPECT_EQ(run.err, "export job failed\n");
  EXPECT_TRUE(Files().empty());
}

}  // namespace
}  // namespace qrx
