#include "sandbox/test_pki.h"

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>

namespace sandbox {

TestPki::TestPki() {
  char tmpl[] = "/tmp/qx-pki-XXXXXX";
  if (mkdtemp(tmpl) == nullptr) return;
  dir_ = tmpl;
  // The directory's name is ours: only letters, digits and '/', '-'.
  std::string cmd = std::string("sh '") + QX_TEST_PKI_SCRIPT + "' '" + dir_ + "' >/dev/null";
  ok_ = std::system(cmd.c_str()) == 0;
}

TestPki::~TestPki() {
  if (dir_.empty()) return;
  std::error_code ec;
  std::filesystem::remove_all(dir_, ec);
}

}  // namespace sandbox
