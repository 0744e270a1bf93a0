// A running sandbox service and a few ways to talk to it, for the service's
// tests.
#ifndef QX_SANDBOX_SERVICE_FIXTURE_H_
#define QX_SANDBOX_SERVICE_FIXTURE_H_

#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <memory>
#include <string>

#include "sandbox/raw_client.h"
#include "sandbox/service.h"

namespace sandbox {

constexpr const char kToken[] = "secret-token";
constexpr const char kDemoBody[] =
    R"({"center":[13.4,52.52],"size":[300,300],"format":"stl","include":["buildings","terrain"]})";

class ServiceTest : public ::testing::Test {
 protected:
  void SetUp() override { StartService({.token = kToken}); }

  void StartService(ServiceOptions opt) {
    service_ = std::make_unique<Service>(std::move(opt));
    auto st = service_->Start();
    ASSERT_TRUE(st.has_value()) << st.error().message();
  }

  // An API request with the token and, for a body, the JSON content type.
  testing::RawResponse Api(const std::string& method, const std::string& route,
                           const std::string& body = "", HeaderList headers = {}) {
    if (headers.empty()) headers.emplace_back("Authorization", std::string("Bearer ") + kToken);
    if (!body.empty()) headers.emplace_back("Content-Type", "application/json");
    return Call(method, "/api/" + route, headers, body);
  }

  testing::RawResponse Call(const std::string& method, const std::string& target,
                            const HeaderList& headers = {}, const std::string& body = "") {
    auto r = testing::RoundTrip(service_->port(), method, target, headers, body);
    EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().message());
    return r.value_or(testing::RawResponse{});
  }

  static boost::json::object Json(const testing::RawResponse& r) {
    boost::system::error_code ec;
    boost::json::value v = boost::json::parse(r.body, ec);
    EXPECT_FALSE(ec) << r.body;
    EXPECT_TRUE(v.is_object()) << r.body;
    return v.is_object() ? v.get_object() : boost::json::object{};
  }

  static std::string Str(const boost::json::object& o, std::string_view key) {
    const boost::json::value* v = o.if_contains(key);
    return v && v->is_string() ? std::string(v->get_string()) : "";
  }

  // Creates a job and returns its id.
  std::string Create(const std::string& body = kDemoBody) {
    auto r = Api("POST", "export/simple", body);
    EXPECT_EQ(r.status, 201) << r.body;
    return Str(Json(r), "id");
  }

  // The path of a job's archive on the download host.
  static std::string ArchivePath(const std::string& id) { return "/download/" + id + ".zip"; }

  std::unique_ptr<Service> service_;
};

}  // namespace sandbox

#endif  // QX_SANDBOX_SERVICE_FIXTURE_H_
