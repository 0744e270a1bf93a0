// Faults of a job's archive download, switched on from C++.
#include <gtest/gtest.h>

#include <cstdio>

#include "sandbox/service_fixture.h"

namespace sandbox {
namespace {

namespace json = boost::json;
using testing::RawResponse;

// Each test gets a fresh service holding one job created through the API, with its id kept in id_.
// Under the fixture's default options that job is already done when the tests fetch its archive,
// which the 200 replies below rely on.
class DownloadFaultTest : public ServiceTest {
 protected:
  void SetUp() override {
    ServiceTest::SetUp();
    id_ = Create();
  }
  // Fetches the job's archive with only the given headers. RawResponse keeps a body cut short and
  // reports whether it was complete, which the drop checks below read.
  RawResponse Get(const HeaderList& headers = {}) {
    return Call("GET", ArchivePath(id_), headers);
  }
  std::string id_;
};

TEST_F(DownloadFaultTest, ServeOptionsReachTheArchive) {
  // drop_after = 100 ends the body after 100 bytes, so complete is false. Each SetJobFaults call
  // replaces the whole fault set, so the next call here clears drop_after.
  ASSERT_TRUE(service_->SetJobFaults(id_, {.serve = {.drop_after = 100}}).has_value());
  RawResponse dropped = Get();
  EXPECT_EQ(dropped.body.size(), 100u);
  EXPECT_FALSE(dropped.complete);
  // range_status changes only replies to Range requests; a plain GET of the same archive still
  // gets 200.
  ASSERT_TRUE(service_->SetJobFaults(id_, {.serve = {.range_status = 500}}).has_value());
  EXPECT_EQ(Get({{"Range", "bytes=10-"}}).status, 500);
  EXPECT_EQ(Get().status, 200);
}

// If-Range accepts either validator of the current archive, the strong ETag or the Last-Modified
// date, and a match yields the 206 range.
TEST_F(DownloadFaultTest, Validators) {
  RawResponse normal = Get();
  std::string etag = normal.Header("ETag");
  std::string date = normal.Header("Last-Modified");
  EXPECT_EQ(Get({{"Range", "bytes=10-"}, {"If-Range", etag}}).status, 206);
  EXPECT_EQ(Get({{"Range", "bytes=10-"}, {"If-Range", date}}).status, 206);

  // weak_etag serves the same tag with a W/ prefix. A weak tag cannot satisfy If-Range, so the
  // range request falls back to the whole archive with 200.
  ASSERT_TRUE(service_->SetJobFaults(id_, {.weak_etag = true, .no_last_modified = true}).has_value());
  RawResponse weak = Get();
  EXPECT_EQ(weak.Header("ETag"), "W/" + etag);
  EXPECT_FALSE(weak.HasHeader("Last-Modified"));
  EXPECT_EQ(Get({{"Range", "bytes=10-"}, {"If-Range", weak.Header("ETag")}}).status, 200);

  ASSERT_TRUE(service_->SetJobFaults(id_, {.no_etag = true}).has_value());
  EXPECT_FALSE(Get().HasHeader("ETag"));
}

// change_after_first serves the original archive once, then the rebuilt one with its own tag and a
// date an hour later.
TEST_F(DownloadFaultTest, ContentChangesAfterTheFirstRequest) {
  ASSERT_TRUE(service_->SetJobFaults(id_, {.change_after_first = true}).has_value());
  RawResponse first = Get();
  ASSERT_EQ(first.status, 200);
  // Both old validators are stale after the first request, so If-Range gives the full new archive
  // with 200 instead of a range of the old one.
  for (std::string validator : {first.Header("ETag"), first.Header("Last-Modified")}) {
    RawResponse later = Get({{"Range", "bytes=10-"}, {"If-Range", validator}});
    EXPECT_EQ(later.status, 200) << validator;
    EXPECT_NE(later.Header("ETag"), first.Header("ETag"));
    EXPECT_NE(later.Header("Last-Modified"), first.Header("Last-Modified"));
    EXPECT_NE(later.body, first.body);
  }
  // Without If-Range the new archive is served as asked.
  EXPECT_EQ(Get({{"Range", "bytes=10-"}}).status, 206);
}

// fault_times(1) lets the drop at byte 40 happen once; change_when_spent switches to the rebuilt
// archive as soon as that single counted fault is used.
TEST_F(DownloadFaultTest, ContentChangesOnceTheCountedFaultsAreSpent) {
  JobFaults f{.serve = {.drop_at = 40, .fault_times = FaultTimes(1)}, .change_when_spent = true};
  ASSERT_TRUE(service_->SetJobFaults(id_, f).has_value());
  RawResponse first = Get();
  ASSERT_EQ(first.status, 200);
  std::string etag = first.Header("ETag");
  // The range starts at byte 10 and is dropped at archive byte 40, so 30 bytes arrive: bytes 10 to
  // 39, the same as substr(10, 30).
  RawResponse dropped = Get({{"Range", "bytes=10-"}, {"If-Range", etag}});
  EXPECT_EQ(dropped.status, 206);
  EXPECT_EQ(dropped.body, first.body.substr(10, 30));
  // The only counted fault is spent, so the archive has changed; the old ETag no longer matches
  // and the reply is the whole new archive.
  RawResponse later = Get({{"Range", "bytes=40-"}, {"If-Range", etag}});
  EXPECT_EQ(later.status, 200);
  EXPECT_NE(later.Header("ETag"), etag);
}

// Damage rebuilds the archive, so its hashed ETag changes, and the hostile name shows both in the
// job's listed content and in the archive bytes.
TEST_F(DownloadFaultTest, ArchiveDamageIsListed) {
  RawResponse clean = Get();
  ASSERT_TRUE(service_->SetJobFaults(id_, {.corrupt_crc = true, .hostile_entry = "/abs.stl"})
                  .has_value());
  json::object job = Json(Api("GET", "export/" + id_));
  EXPECT_TRUE(job.at("download_content").get_object().contains("/abs.stl"));
  RawResponse damaged = Get();
  EXPECT_NE(damaged.Header("ETag"), clean.Header("ETag"));
  EXPECT_NE(damaged.body.find("/abs.stl"), std::string::npos);
}

// redirect_host answers with 302 to the same port and path on the given host name. A request that
// already names that host in Host is served normally.
TEST_F(DownloadFaultTest, RedirectToAnotherHostNameAndCountTokensPerHost) {
  ASSERT_TRUE(service_->SetJobFaults(id_, {.redirect_host = "localhost"}).has_value());
  std::string port = std::to_string(service_->port());
  RawResponse moved = Get({{"Authorization", "Bearer leaked"}});
  EXPECT_EQ(moved.status, 302);
  EXPECT_EQ(moved.Header("Location"), "http://localhost:" + port + ArchivePath(id_));
  EXPECT_EQ(Get({{"Host", "localhost:" + port}}).status, 200);

  // curl follows the redirect but keeps the token to the first host.
  int code = -1;
  testing::RunCurl("-L -o /dev/null -H 'Authorization: Bearer x' " + service_->url() +
                       ArchivePath(id_),
                   &code);
  EXPECT_EQ(code, 0);
  auto tally = TallyByHost(*service_->DownloadStats(id_));
  EXPECT_EQ(tally["127.0.0.1"].requests, 2);
  EXPECT_EQ(tally["127.0.0.1"].authorized, 2);
  EXPECT_EQ(tally["localhost"].requests, 2);
  EXPECT_EQ(tally["localhost"].authorized, 0);
}

// CreateJob takes and clears the pending faults in one locked step, so only the first job created
// afterwards answers its first download with 403.
TEST_F(DownloadFaultTest, NextJobFaultsApplyOnce) {
  service_->SetNextJobFaults({.serve = {.first_status = 403}});
  std::string faulty = Create();
  std::string next = Create();
  EXPECT_EQ(Call("GET", ArchivePath(faulty)).status, 403);
  EXPECT_EQ(Call("GET", ArchivePath(next)).status, 200);
}

// A registered archive has no export request: it is done at once, damage faults are refused
// because there are no files to rebuild, and JobFiles fails.
TEST_F(ServiceTest, RegisteredArchivesAreDoneJobs) {
  std::string id = service_->AddArchiveJob("PK not really a zip", {{"a.stl", 3}}, 150);
  json::object job = Json(Api("GET", "export/" + id));
  EXPECT_EQ(Str(job, "status"), "done");
  EXPECT_EQ(job.at("price").as_int64(), 150);
  EXPECT_EQ(job.at("download_content").get_object().at("a.stl").as_int64(), 3);
  EXPECT_EQ(Call("GET", ArchivePath(id)).body, "PK not really a zip");
  EXPECT_FALSE(service_->SetJobFaults(id, {.corrupt_crc = true}).has_value());
  EXPECT_FALSE(service_->JobFiles(id).has_value());

  // A change of a registered archive is a change of its validators.
  RawResponse before = Call("GET", ArchivePath(id));
  // For a registered archive the rebuilt version keeps the same bytes but gets a new tag and a
  // later date, so the stale If-Range below gives 200.
  ASSERT_TRUE(service_->SetJobFaults(id, {.change_after_first = true}).has_value());
  RawResponse first = Call("GET", ArchivePath(id));
  RawResponse later = Call("GET", ArchivePath(id), {{"Range", "bytes=3-"}, {"If-Range", first.Header("ETag")}});
  EXPECT_EQ(later.status, 200);
  EXPECT_NE(later.Header("ETag"), first.Header("ETag"));

  // A file job serves the file from disk. bytes=5- of "file bytes" is "bytes", and a path that
  // cannot be opened makes the registration fail.
  std::string path = ::testing::TempDir() + "/registered.zip";
  FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::fputs("file bytes", f);
  std::fclose(f);
  auto file_id = service_->AddArchiveFileJob(path, {});
  ASSERT_TRUE(file_id.has_value());
  EXPECT_EQ(Call("GET", ArchivePath(*file_id), {{"Range", "bytes=5-"}}).body, "bytes");
  EXPECT_FALSE(service_->AddArchiveFileJob(path + ".missing", {}).has_value());
  std::remove(path.c_str());
}

}  // namespace
}  // namespace sandbox
