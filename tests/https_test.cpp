// qrx over HTTPS, the service's certificate issued by a certificate
// authority made for the test run: certificates are checked, and the
// variables through which a user names their own authorities are honoured:
// CURL_CA_BUNDLE first; else SSL_CERT_DIR and SSL_CERT_FILE.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "qrx/run_program.h"
#include "sandbox/service.h"
#include "sandbox/test_pki.h"
#include "tests/support/files.h"

namespace {

constexpr char kToken[] = "https-test-token";

struct Row {
  std::string name;
  std::string cert;  // the service's certificate: "server", "other" or "self"
  // Variables of the run; "{pki}" is the folder of the test CA's files.
  std::vector<std::string> env;
  // Empty when the run succeeds; else a text of the error that follows the
  // URL (which names the host).
  std::string error;
};

void PrintTo(const Row& row, std::ostream* os) { *os << row.name; }

const Row kRows[] = {
    {"SslCertFile", "server", {"SSL_CERT_FILE={pki}/ca.pem"}, ""},
    {"SslCertDir", "server", {"SSL_CERT_DIR={pki}/cadir"}, ""},
    {"CurlCaBundle", "server", {"CURL_CA_BUNDLE={pki}/ca.pem"}, ""},
    {"CertDirBesideAnotherFile", "server",
     {"SSL_CERT_DIR={pki}/cadir", "SSL_CERT_FILE={pki}/other.pem"}, ""},
    {"UnknownAuthority", "server", {}, "SSL certificate problem: unable to get local issuer certificate"},
    {"CurlCaBundleComesFirst", "server",
     {"CURL_CA_BUNDLE={pki}/other.pem", "SSL_CERT_FILE={pki}/ca.pem"},
     "SSL certificate problem: unable to get local issuer certificate"},
    {"SelfSigned", "self", {"SSL_CERT_FILE={pki}/ca.pem"}, "SSL certificate problem: self-signed certificate"},
    {"WrongHost", "other", {"SSL_CERT_FILE={pki}/ca.pem"},
     "SSL: no alternative certificate subject name matches target host name '127.0.0.1'"},
};

class Https : public testing::TestWithParam<Row> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(pki_.ok()) << "make-test-pki.sh failed";
    ASSERT_FALSE(dir_.path().empty());
    sandbox::ServiceOptions opt;
    opt.token = kToken;
    opt.tls_cert = pki_.path(GetParam().cert + ".pem");
    opt.tls_key = pki_.path(GetParam().cert + ".key");
    service_ = std::make_unique<sandbox::Service>(opt);
    ASSERT_TRUE(service_->Start());
  }
  void TearDown() override {
    if (service_) service_->Stop();
  }

  qrx::testing::ProgramRun Run(std::vector<std::string> args) {
    std::vector<std::string> env{"QUARRIX_API_TOKEN=" + std::string(kToken),
                                 "QUARRIX_BASE_URL=" + service_->api_url(), "TMPDIR=" + dir_.path()};
    for (std::string v : GetParam().env) {
      v.replace(v.find("{pki}"), 5, pki_.dir());
      env.push_back(v);
    }
    for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
      if (const char* v = std::getenv(name)) env.push_back(std::string(name) + "=" + v);
    }
    return qrx::testing::RunQrx({std::move(args), std::move(env), std::nullopt, dir_.path()});
  }

  sandbox::TestPki pki_;
  quarrix::testing::ScratchDir dir_{"qx-https"};
  std::unique_ptr<sandbox::Service> service_;
};

TEST_P(Https, ExportAndInfo) {
  const Row& row = GetParam();
  ASSERT_TRUE(service_->url().starts_with("https://127.0.0.1:"));
  auto run = Run({"export", "--center", "13.4,52.52", "--size", "100,100", "--separate-files",
                  "--output", "out"});
  if (!row.error.empty()) {
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "Post \"" + service_->api_url() + "export/simple\": " + row.error + "\n");
    EXPECT_EQ(quarrix::testing::FilesBelow(dir_.path()), std::vector<std::string>{});
    return;
  }
  ASSERT_EQ(run.status, 0) << run.err;
  auto files = service_->JobFiles("job-0001");
  ASSERT_TRUE(files.has_value());
  std::vector<std::string> want;
  for (const auto& f : *files) want.push_back("out/job-0001/" + f.name);
  std::sort(want.begin(), want.end());
  EXPECT_EQ(quarrix::testing::FilesBelow(dir_.path()), want);
  auto info = Run({"info", "job-0001"});
  EXPECT_EQ(info.status, 0) << info.err;
  EXPECT_NE(info.out.find(service_->url() + "/download/job-0001.zip"), std::string::npos)
      << info.out;
}

INSTANTIATE_TEST_SUITE_P(Rows, Https, testing::ValuesIn(kRows),
                         [](const auto& info) { return info.param.name; });

}  // namespace
