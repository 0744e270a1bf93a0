/*
 * Turns quarrix-sandbox's arguments into SandboxFlags. ParseFlags walks the argument list and
 * splits each flag into a name and a value. The value comes from the text after '=' or from the
 * next argument. SetFlag checks that value and stores it in the service options. Once all
 * arguments are read, ParseFlags requires a token and a matching certificate and key pair. --help
 * or -h returns at once, so arguments after it are never checked.
 */
#include "sandbox/flags.h"

#include <charconv>
#include <cmath>

#include "base/strings.h"

namespace sandbox {

const char kUsage[] =
    "usage: quarrix-sandbox --token T [--port N] [--done-after SECONDS] [--host H]\n"
    "                       [--tls-cert FILE --tls-key FILE]\n"
    "  Serves a local Quarrix service and prints its API base URL.\n"
    "  --token T             the API token that requests must carry (required)\n"
    "  --port N              port to listen on; 0 lets the system choose (default 0)\n"
    "  --done-after SECONDS  how long a job runs before it is done (default 0)\n"
    "  --host H              address to listen on (default 127.0.0.1)\n"
    "  --tls-cert FILE       serve HTTPS with this PEM certificate chain\n"
    "  --tls-key FILE        and this PEM private key\n";

namespace {

// Refuses names it does not know. A repeated flag simply overwrites, so its last value wins.
quarrix::Status SetFlag(const std::string& name, const std::string& value, SandboxFlags& f) {
  auto bad = [&] { return quarrix::Fail("invalid value " + quarrix::base::Quote(value) + " for --" + name); };
  if (name == "token") {
    if (value.empty()) return quarrix::Fail("--token must not be empty");
    f.service.token = value;
  } else if (name == "host") {
    f.service.host = value;
  } else if (name == "tls-cert") {
    f.service.tls_cert = value;
  } else if (name == "tls-key") {
    f.service.tls_key = value;
  } else if (name == "port") {
    int port = -1;
    // The whole value must be a decimal integer from 0 to 65535: "80x", "" and "70000" are all
    // refused.
    auto [p, ec] = std::from_chars(value.data(), value.data() + value.size(), port);
    if (ec != std::errc() || p != value.data() + value.size() || port < 0 || port > 65535) {
      return bad();
    }
    f.service.port = port;
  } else if (name == "done-after") {
    double s = -1;
    auto [p, ec] = std::from_chars(value.data(), value.data() + value.size(), s);
    // !(s >= 0) also rejects NaN. Seconds up to one day are turned into rounded milliseconds, so
    // "1.5" becomes 1500 ms.
    if (ec != std::errc() || p != value.data() + value.size() || !(s >= 0) || s > 86400) {
      return bad();
    }
    f.service.done_after = std::chrono::milliseconds(std::llround(s * 1000));
  } else {
    return quarrix::Fail("unknown flag --" + name);
  }
  return quarrix::Ok();
}

}  // namespace

quarrix::Result<SandboxFlags> ParseFlags(const std::vector<std::string>& args) {
  SandboxFlags f;
  bool token_given = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--help" || arg == "-h") {
      f.help = true;
      return f;
    }
    // Anything not starting with "--", and a bare "--", is refused. -h is handled above, before
    // this check.
    if (!arg.starts_with("--") || arg.size() == 2) {
      return quarrix::Fail("unexpected argument " + quarrix::base::Quote(arg));
    }
    std::string name = arg.substr(2), value;
    // "--port=8080" gives the name "port" and the value "8080". "--token=" gives an empty value,
    // which SetFlag refuses.
    if (size_t eq = name.find('='); eq != std::string::npos) {
      value = name.substr(eq + 1);
      name.resize(eq);
    } else if (i + 1 < args.size()) {
      // The next argument is taken as the value even when it starts with "--".
      value = args[++i];
    } else {
      return quarrix::Fail("--" + name + " needs a value");
    }
    QUARRIX_RETURN_IF_ERROR(SetFlag(name, value, f));
    // SetFlag refuses an empty token, so a flag counted here always carries a nonempty one.
    token_given = token_given || name == "token";
  }
  if (!token_given) return quarrix::Fail("--token is required");
  // A certificate without a key, or a key without a certificate, is refused. Neither of them gives
  // plain HTTP.
  if (f.service.tls_cert.empty() != f.service.tls_key.empty()) {
    return quarrix::Fail("--tls-cert and --tls-key go together");
  }
  return f;
}

}  // namespace sandbox
