/*
 * Tests the service's API, download and preview routes through the fixture's raw HTTP calls, and
 * the C++ hooks for queued API faults and the request log. Each test gets a fresh service started
 * with the shared token. Jobs are created from the demo body and checked both in the JSON replies
 * and through Service accessors such as JobFiles, Job and DownloadStats.
 */
#include "sandbox/service.h"

#include <gtest/gtest.h>

#include "sandbox/service_fixture.h"

namespace sandbox {
namespace {

namespace json = boost::json;

// Each header value is tried on three routes: creation, a job lookup and an unknown route. A bad
// or missing token gives the same 401 and message on all three, so the token check comes before
// routing.
TEST_F(ServiceTest, EveryApiRouteWantsTheBearerToken) {
  std::string id = Create();
  struct Case {
    const char* authorization;  // nullptr: no header
    int status;
    const char* message;
  } cases[] = {
      {nullptr, 401, "missing API token"},
      {"", 401, "invalid API token"},
      {"Bearer", 401, "invalid API token"},
      {"Bearer ", 401, "invalid API token"},
      {"Bearer wrong", 401, "invalid API token"},
      {"Bearer  secret-token", 401, "invalid API token"},
      {"Basic secret-token", 401, "invalid API token"},
      {"secret-token", 401, "invalid API token"},
      {"bearer secret-token", 0, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.authorization ? c.authorization : "(none)");
    // Api adds the token only when given no headers, so this filler header keeps it out and leaves
    // only the case's own Authorization value.
    HeaderList h{{"X-Nothing", "1"}};
    if (c.authorization) h.emplace_back("Authorization", c.authorization);
    auto create = Api("POST", "export/simple", kDemoBody, h);
    auto get = Api("GET", "export/" + id, "", h);
    auto other = Api("GET", "elsewhere", "", h);
    // A status of 0 marks the accepted case: the scheme word is matched in any letter case, and
    // after it the unknown route still gives 404.
    if (c.status == 0) {
      EXPECT_EQ(create.status, 201);
      EXPECT_EQ(get.status, 200);
      EXPECT_EQ(other.status, 404);
      continue;
    }
    for (const auto* r : {&create, &get, &other}) {
      EXPECT_EQ(r->status, c.status);
      EXPECT_EQ(r->Header("Content-Type"), "application/json");
      EXPECT_EQ(Str(Json(*r), "message"), c.message);
    }
  }
}

// The creation reply always says pending with an empty content object; with default options the
// next poll already reports done.
TEST_F(ServiceTest, JobIsPendingThenDoneWithItsArchive) {
  auto created = Api("POST", "export/simple", kDemoBody);
  ASSERT_EQ(created.status, 201);
  json::object job = Json(created);
  std::string id = Str(job, "id");
  EXPECT_EQ(Str(job, "status"), "pending");
  EXPECT_TRUE(job.at("download_url").is_null());
  EXPECT_EQ(Str(job, "preview_url"), service_->url() + "/preview/" + id);
  EXPECT_TRUE(job.at("download_content").get_object().empty());
  EXPECT_EQ(job.at("price").as_int64(), 299);

  job = Json(Api("GET", "export/" + id));
  EXPECT_EQ(Str(job, "status"), "done");
  EXPECT_EQ(Str(job, "download_url"), service_->url() + ArchivePath(id));
  auto files = service_->JobFiles(id);
  ASSERT_TRUE(files.has_value());
  const json::object& listed = job.at("download_content").get_object();
  ASSERT_EQ(listed.size(), files->size());
  // Each listed size must equal the size of the matching file's data from JobFiles.
  for (const auto& f : *files) {
    ASSERT_TRUE(listed.contains(f.name)) << f.name;
    EXPECT_EQ(listed.at(f.name).as_int64(), static_cast<int64_t>(f.data.size()));
  }

  auto archive = Call("GET", ArchivePath(id));
  EXPECT_EQ(archive.status, 200);
  EXPECT_EQ(archive.Header("Content-Type"), "application/zip");
  EXPECT_TRUE(archive.Header("ETag").starts_with("\""));
  EXPECT_TRUE(archive.Header("Last-Modified").ends_with(" GMT"));
  EXPECT_TRUE(archive.body.starts_with("PK\x03\x04"));
  auto stats = service_->DownloadStats(id);
  ASSERT_TRUE(stats.has_value());
  // The single plain GET was sent without Authorization, so it counts as one request and no
  // authorized ones.
  EXPECT_EQ(stats->plain_requests, 1);
  EXPECT_EQ(stats->authorized_requests, 0);
}

TEST_F(ServiceTest, ASlowJobIsNotDoneAndHasNoArchiveYet) {
  // Replaces the fixture's service. With done_after of one hour the job stays pending, and its
  // archive is 404 until it is done.
  StartService({.token = kToken, .done_after = std::chrono::hours(1)});
  std::string id = Create();
  json::object job = Json(Api("GET", "export/" + id));
  EXPECT_EQ(Str(job, "status"), "pending");
  EXPECT_TRUE(job.at("download_url").is_null());
  EXPECT_EQ(Call("GET", ArchivePath(id)).status, 404);
}

// A job fails either through its request or through the next-job faults. The normal job shows that
// those faults applied only once.
TEST_F(ServiceTest, FailedJobsHaveNoDownload) {
  std::string by_address = Create(R"({"address":"fail","size":[100,100]})");
  service_->SetNextJobFaults({.fail = true});
  std::string by_fault = Create();
  std::string normal = Create();
  for (const std::string& id : {by_address, by_fault}) {
    json::object job = Json(Api("GET", "export/" + id));
    EXPECT_EQ(Str(job, "status"), "failed") << id;
    EXPECT_TRUE(job.at("download_url").is_null());
    EXPECT_EQ(Call("GET", ArchivePath(id)).status, 404);
  }
  EXPECT_EQ(Str(Json(Api("GET", "export/" + normal)), "status"), "done");
}

// Api adds the JSON content type only for a non-empty body; the untyped call below sends a body
// without it and gets 415.
TEST_F(ServiceTest, ErrorsAreJsonWithAMessage) {
  struct Case {
    std::string method, route, body;
    HeaderList extra;
    int status;
    const char* message;
  } cases[] = {
      {"POST", "export/simple", "{\"center\":", {}, 400, "request body is not valid JSON"},
      {"POST", "export/simple", "{}", {}, 400, "missing bbox, center or address"},
      {"POST", "export/simple", R"({"bbox":[13,52,14,53]})", {}, 400, "area too large: at most 25 km2"},
      {"GET", "export/nope", "", {}, 404, "export job not found"},
      {"GET", "export/simple", "", {}, 405, "method not allowed"},
      {"GET", "export/", "", {}, 404, "not found"},
      {"DELETE", "export/job-0001", "", {}, 405, "method not allowed"},
      {"PUT", "export/simple", "{}", {}, 405, "method not allowed"},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.method + " " + c.route + " " + c.body);
    auto r = Api(c.method, c.route, c.body);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(Str(Json(r), "message"), c.message);
  }
  auto untyped = Call("POST", "/api/export/simple",
                      {{"Authorization", std::string("Bearer ") + kToken}}, kDemoBody);
  EXPECT_EQ(untyped.status, 415);
  EXPECT_EQ(Str(Json(untyped), "message"), "Content-Type must be application/json");
}

// The 200 by 200 area is priced 0, while the small bbox still costs more than nothing.
TEST_F(ServiceTest, SmallAreasAreFree) {
  std::string free_id = Create(R"({"center":[13.4,52.52],"size":[200,200]})");
  EXPECT_EQ(service_->Job(free_id)->price, 0);
  std::string paid = Create(R"({"bbox":[13.4,52.5,13.41,52.51]})");
  EXPECT_GT(service_->Job(paid)->price, 0);
}

// A preview page names its job id; an unknown id and the root path both give 404.
TEST_F(ServiceTest, PreviewPages) {
  std::string id = Create();
  auto page = Call("GET", "/preview/" + id);
  EXPECT_EQ(page.status, 200);
  EXPECT_EQ(page.Header("Content-Type"), "text/html; charset=utf-8");
  EXPECT_NE(page.body.find(id), std::string::npos);
  EXPECT_EQ(Call("GET", "/preview/nope").status, 404);
  EXPECT_EQ(Call("GET", "/").status, 404);
}

// Queued faults answer API replies first in, first out: two 429s, then the 502 page that is not
// JSON, then the 500, then the bad download URL, after which replies are normal again.
TEST_F(ServiceTest, ApiFaultsAnswerTheNextRepliesInOrder) {
  std::string id = Create();
  service_->AddApiFaults({.status = 429, .message = "slow down"}, 2);
  service_->AddApiFaults({.kind = ApiFault::Kind::kNotJson, .status = 502});
  service_->AddApiFaults({.status = 500, .message = ""});
  service_->AddApiFaults({.kind = ApiFault::Kind::kBadDownloadUrl});
  for (int i = 0; i < 2; ++i) {
    auto r = Api("GET", "export/" + id);
    EXPECT_EQ(r.status, 429);
    EXPECT_EQ(r.body, R"({"message":"slow down"})");
  }
  // Faults come before the token check: a fault answers any request.
  auto html = Api("POST", "export/simple", kDemoBody, {{"Authorization", "wrong"}});
  EXPECT_EQ(html.status, 502);
  EXPECT_EQ(html.Header("Content-Type"), "text/html");
  EXPECT_TRUE(html.body.starts_with("<html>"));
  auto bare = Api("GET", "export/" + id);
  // A fault with an empty message answers with an empty JSON object instead of a message member.
  EXPECT_EQ(bare.status, 500);
  EXPECT_EQ(bare.body, "{}");
  auto bad_url = Api("GET", "export/" + id);
  EXPECT_EQ(bad_url.status, 200);
  EXPECT_EQ(Str(Json(bad_url), "download_url"), "http://exa mple.com/%zz");
  EXPECT_EQ(Str(Json(Api("GET", "export/" + id)), "download_url"),
            service_->url() + ArchivePath(id));
}

// The log keeps even a request rejected for its token, together with the status it got; ResetStats
// empties it.
TEST_F(ServiceTest, ApiLogKeepsRequestsAsSent) {
  Api("POST", "export/simple", kDemoBody, {{"Authorization", "Bearer x"}, {"User-Agent", "ua/1"}});
  auto log = service_->ApiLog();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].status, 401);
  EXPECT_EQ(log[0].request.method, "POST");
  EXPECT_EQ(log[0].request.path, "/api/export/simple");
  EXPECT_EQ(log[0].request.Header("User-Agent"), "ua/1");
  EXPECT_EQ(log[0].request.body, kDemoBody);
  service_->ResetStats();
  EXPECT_TRUE(service_->ApiLog().empty());
}

}  // namespace
}  // namespace sandbox
