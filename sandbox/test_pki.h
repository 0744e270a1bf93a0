// Certificates for HTTPS tests: a test CA and server certificates, made at
// test time by make-test-pki.sh (the openssl tool) in a fresh directory that
// is removed again with the object.
#ifndef QX_SANDBOX_TEST_PKI_H_
#define QX_SANDBOX_TEST_PKI_H_

#include <string>

namespace sandbox {

class TestPki {
 public:
  TestPki();   // makes everything; ok() tells whether it worked
  ~TestPki();  // removes the directory
  TestPki(const TestPki&) = delete;
  TestPki& operator=(const TestPki&) = delete;

  bool ok() const { return ok_; }
  const std::string& dir() const { return dir_; }
  // The file DIR/NAME, e.g. path("ca.pem"), path("cadir").
  std::string path(const std::string& name) const { return dir_ + "/" + name; }

 private:
  std::string dir_;
  bool ok_ = false;
};

}  // namespace sandbox

#endif  // QX_SANDBOX_TEST_PKI_H_
