// The command line of quarrix-sandbox.
#ifndef QX_SANDBOX_FLAGS_H_
#define QX_SANDBOX_FLAGS_H_

#include <string>
#include <vector>

#include "quarrix/error.h"
#include "sandbox/service.h"

namespace sandbox {

struct SandboxFlags {
  ServiceOptions service;
  bool help = false;
};

// Reads --port N, --token T (required), --done-after SECONDS, --host H and
// --help, each also as --name=value. `args` excludes the program name.
quarrix::Result<SandboxFlags> ParseFlags(const std::vector<std::string>& args);

extern const char kUsage[];

}  // namespace sandbox

#endif  // QX_SANDBOX_FLAGS_H_
