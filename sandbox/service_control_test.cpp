// The /_sandbox/ control endpoint that scripts use.
#include <gtest/gtest.h>

#include <cstdio>

#include "sandbox/service_fixture.h"

namespace sandbox {
namespace {

namespace json = boost::json;

// These helpers add the bearer kToken to every call, and Post also declares a JSON body.
class ControlTest : public ServiceTest {
 protected:
  testing::RawResponse Post(const std::string& route, const std::string& body) {
    return Call("POST", "/_sandbox/" + route,
                {{"Content-Type", "application/json"}, {"Authorization", std::string("Bearer ") + kToken}},
                body);
  }
  testing::RawResponse Get(const std::string& route) {
    return Call("GET", "/_sandbox/" + route, {{"Authorization", std::string("Bearer ") + kToken}});
  }
};

// The control routes can make the service serve any file it may read: they
// want the token too.
TEST_F(ControlTest, WantsTheToken) {
  // "" sends no Authorization header and "Bearer wrong" sends a wrong token. Both must get 401,
  // and the registration of /etc/hostname must not happen.
  for (const char* auth : {"", "Bearer wrong"}) {
    HeaderList h{{"Content-Type", "application/json"}};
    if (*auth) h.emplace_back("Authorization", auth);
    auto r = Call("POST", "/_sandbox/jobs", h, R"({"path":"/etc/hostname"})");
    EXPECT_EQ(r.status, 401) << auth;
    EXPECT_EQ(Call("GET", "/_sandbox/stats", h).status, 401) << auth;
  }
}

TEST_F(ControlTest, JobFaultsFromJson) {
  std::string id = Create();
  // drop_after 10 should cut the archive body to 10 bytes, weak_etag should add the "W/" prefix,
  // and hostile_entry should show up among the API's download_content names.
  auto ok = Post("jobs/" + id + "/faults", R"({"drop_after":10,"weak_etag":true,"hostile_entry":"../x.stl"})");
  EXPECT_EQ(ok.status, 200) << ok.body;
  auto archive = Call("GET", ArchivePath(id));
  EXPECT_EQ(archive.body.size(), 10u);
  EXPECT_TRUE(archive.Header("ETag").starts_with("W/"));
  EXPECT_TRUE(Json(Api("GET", "export/" + id)).at("download_content").get_object().contains("../x.stl"));

  // Each case is a rejected control request with the exact status and message expected: a
  // misspelled fault key, a string where a number is wanted, an array, broken JSON, an unknown
  // job, a bad API fault kind, a missing kind and an unknown route.
  struct Case {
    std::string route, body;
    int status;
    const char* message;
  } cases[] = {
      {"jobs/" + id + "/faults", R"({"dorp_after":10})", 400, "unknown fault \"dorp_after\""},
      {"jobs/" + id + "/faults", R"({"drop_after":"10"})", 400, "bad value for fault \"drop_after\""},
      {"jobs/" + id + "/faults", R"([1])", 400, "faults must be a JSON object"},
      {"jobs/" + id + "/faults", "{", 400, "body is not valid JSON"},
      {"jobs/nope/faults", "{}", 404, "no job nope"},
      {"api-faults", R"({"kind":"teapot"})", 400, "bad API fault key or value \"kind\""},
      {"api-faults", R"({"status":503,"count":2})", 400,
       "an API fault needs a kind: status, not_json, bad_download_url, patch, body or large"},
      {"nothing", "{}", 404, "no such control route"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.route + " " + c.body);
    auto r = Post(c.route, c.body);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(Str(Json(r), "message"), c.message);
  }
  // A refused change leaves the faults as they were.
  EXPECT_EQ(Call("GET", ArchivePath(id)).body.size(), 10u);

  // The switches that resumed downloads meet.
  ok = Post("jobs/" + id + "/faults",
            R"({"range_status":503,"retry_after":"2","fault_times":1,"change_when_spent":true})");
  EXPECT_EQ(ok.status, 200) << ok.body;
  auto busy = Call("GET", ArchivePath(id), {{"Range", "bytes=5-"}});
  EXPECT_EQ(busy.status, 503);
  EXPECT_EQ(busy.Header("Retry-After"), "2");
  EXPECT_EQ(Call("GET", ArchivePath(id), {{"Range", "bytes=5-"}}).status, 206);
  ok = Post("jobs/" + id + "/faults", R"({"drop_at":12})");
  EXPECT_EQ(ok.status, 200) << ok.body;
  // A 12-byte body shows that the earlier drop_after of 10 no longer applies after this post.
  EXPECT_EQ(Call("GET", ArchivePath(id)).body.size(), 12u);
}

TEST_F(ControlTest, NextJobAndApiFaults) {
  // fail applies to the next job the API creates, so that job reads as "failed".
  ASSERT_EQ(Post("next-job-faults", R"({"fail":true})").status, 200);
  std::string failing = Create();
  EXPECT_EQ(Str(Json(Api("GET", "export/" + failing)), "status"), "failed");
  // A count of 2 queues two 404 replies, so the third GET gets the real 200 answer.
  ASSERT_EQ(Post("api-faults", R"({"kind":"status","status":404,"message":"gone","count":2})").status, 200);
  EXPECT_EQ(Api("GET", "export/" + failing).status, 404);
  EXPECT_EQ(Api("GET", "export/" + failing).status, 404);
  EXPECT_EQ(Api("GET", "export/" + failing).status, 200);
  std::string id = Create();
  // The URL "::" is returned as given, with no validation.
  ASSERT_EQ(Post("api-faults", R"({"kind":"bad_download_url","url":"::"})").status, 200);
  EXPECT_EQ(Str(Json(Api("GET", "export/" + id)), "download_url"), "::");
}

TEST_F(ControlTest, RegisterAnArchiveFileAndReadStatistics) {
  std::string path = ::testing::TempDir() + "/control_test.zip";
  FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  // The archive is the 10 bytes "0123456789", and its content map is not checked against them.
  std::fputs("0123456789", f);
  std::fclose(f);
  auto reg = Post("jobs", R"({"path":")" + path + R"(","download_content":{"a.stl":4},"price":5})");
  ASSERT_EQ(reg.status, 200) << reg.body;
  std::string id = Str(Json(reg), "id");
  json::object job = Json(Api("GET", "export/" + id));
  EXPECT_EQ(Str(job, "status"), "done");
  EXPECT_EQ(job.at("price").as_int64(), 5);
  EXPECT_EQ(Post("jobs", R"({"path":"/no/such/file"})").status, 400);

  // The download route does not check this header, but the request is still counted as authorized.
  Call("GET", ArchivePath(id), {{"Authorization", "Bearer t"}});
  Call("GET", ArchivePath(id), {{"Range", "bytes=4-"}});
  json::object one = Json(Get("jobs/" + id));
  EXPECT_EQ(Str(one.at("job").get_object(), "id"), id);
  const json::object& dl = one.at("download").get_object();
  EXPECT_EQ(dl.at("plain_requests").as_int64(), 1);
  EXPECT_EQ(dl.at("range_requests").as_int64(), 1);
  // The plain GET sends 10 bytes and "bytes=4-" sends the last 6, so 16 in all.
  EXPECT_EQ(dl.at("body_bytes").as_int64(), 16);
  EXPECT_EQ(dl.at("authorized_requests").as_int64(), 1);
  EXPECT_EQ(dl.at("hosts").at("127.0.0.1").at("requests").as_int64(), 2);

  json::object all = Json(Get("stats"));
  EXPECT_EQ(all.at("jobs").as_array().size(), 1u);
  // Only the API GET above is logged. Control requests, including the refused registration, are
  // not in api_log.
  EXPECT_EQ(all.at("api_requests").as_int64(), 1);
  ASSERT_EQ(Post("reset-stats", "{}").status, 200);
  one = Json(Get("jobs/" + id));
  EXPECT_EQ(one.at("download").at("plain_requests").as_int64(), 0);
  std::remove(path.c_str());
}

}  // namespace
}  // namespace sandbox
