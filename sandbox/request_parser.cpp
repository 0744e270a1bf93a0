/*
 * Parses the head of an HTTP/1.0 or 1.1 request into a Request and decides how its body is framed.
 * Every refusal is an Error that carries a Refusal holding an HTTP status; RefusalStatus reads
 * that status back and gives 400 when there is none. The usual order is: FindHeadEnd finds where
 * the head stops, ParseHead checks the request line and each header line, then BodyLength and
 * RequestAllowsKeepAlive work from the parsed headers. Folded lines, bare CRs, Transfer-Encoding
 * and disagreeing Content-Length values are all refused.
 */
#include "sandbox/request_parser.h"

#include <charconv>
#include <memory>
#include <vector>

#include "base/strings.h"

namespace sandbox {
namespace {

// Attaches the status (400 unless given) to the message as a Refusal payload.
quarrix::Unexpected<quarrix::Error> Bad(std::string reason, int status = 400) {
  return quarrix::Fail(quarrix::Error(std::move(reason), std::make_shared<Refusal>(status)));
}

bool IsTokenChar(unsigned char ch) {
  if (ch >= '0' && ch <= '9') return true;
  // OR-ing with 0x20 lowercases ASCII letters, so 'A' (0x41) becomes 'a' (0x61). Non-letters near
  // that range, such as '@' or '[', map outside a to z.
  if ((ch | 0x20) >= 'a' && (ch | 0x20) <= 'z') return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(ch)) !=
         std::string_view::npos;
}

bool IsToken(std::string_view s) {
  if (s.empty()) return false;
  for (unsigned char ch : s) {
    if (!IsTokenChar(ch)) return false;
  }
  return true;
}

std::string_view TrimOws(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Splits the head into lines, each without its line ending. A CR anywhere
// but right before an LF is refused: it is how request smuggling starts.
quarrix::Result<std::vector<std::string_view>> SplitLines(std::string_view head) {
  // Both CRLF and bare LF end a line. Lines stop at the first blank line, and anything after it is
  // ignored. For "GET / HTTP/1.1\r\nHost: a\r\n\r\n" this gives two lines.
  std::vector<std::string_view> lines;
  while (!head.empty()) {
    size_t nl = head.find('\n');
    std::string_view line = head.substr(0, nl);
    head.remove_prefix(nl == std::string_view::npos ? head.size() : nl + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.find('\r') != std::string_view::npos) return Bad("bare CR in head");
    if (line.empty()) break;  // the blank line ends the head
    lines.push_back(line);
  }
  return lines;
}

// Refuses spaces, control bytes and DEL anywhere in the target. It accepts origin form, "*", and
// absolute http or https URLs.
bool ValidTarget(std::string_view t) {
  if (t.empty()) return false;
  for (unsigned char ch : t) {
    if (ch <= 0x20 || ch == 0x7f) return false;
  }
  return t.front() == '/' || t == "*" || t.starts_with("http://") ||
         t.starts_with("https://");
}

// The path-and-query part of an absolute-form target.
std::string_view OriginPart(std::string_view target) {
  if (target.front() == '/' || target == "*") return target;
  size_t authority = target.find("//") + 2;
  size_t slash = target.find_first_of("/?", authority);
  if (slash == std::string_view::npos) return "/";
  return target.substr(slash);
}

quarrix::Status ParseRequestLine(std::string_view line, Request& req) {
  // There must be exactly two spaces. With "GET  / HTTP/1.1", the second space comes right after
  // the first, so the target is empty and is refused.
  size_t sp1 = line.find(' ');
  size_t sp2 = sp1 == std::string_view::npos ? sp1 : line.find(' ', sp1 + 1);
  if (sp2 == std::string_view::npos || line.find(' ', sp2 + 1) != line.npos) {
    return Bad("malformed request line");
  }
  std::string_view method = line.substr(0, sp1);
  std::string_view target = line.substr(sp1 + 1, sp2 - sp1 - 1);
  std::string_view version = line.substr(sp2 + 1);
  if (!IsToken(method)) return Bad("malformed method");
  if (!ValidTarget(target)) return Bad("malformed request target");
  if (version != "HTTP/1.1" && version != "HTTP/1.0") {
    // Versions such as HTTP/2.0 get 505; anything not starting with "HTTP/" gets 400.
    if (version.starts_with("HTTP/")) return Bad("version not supported", 505);
    return Bad("malformed version");
  }
  req.method = method;
  req.target = target;
  req.version = version;
  std::string_view origin = OriginPart(target);
  // The path stops at the first '?', and the query is the rest without it; "*" becomes a path of
  // "*".
  size_t q = origin.find('?');
  req.path = origin.substr(0, q);
  req.query = q == std::string_view::npos ? "" : origin.substr(q + 1);
  return quarrix::Ok();
}

quarrix::Status ParseHeaderLine(std::string_view line, Request& req) {
  // front() is safe here because SplitLines never yields an empty line.
  if (line.front() == ' ' || line.front() == '\t') {
    return Bad("folded header line");
  }
  size_t colon = line.find(':');
  if (colon == std::string_view::npos) return Bad("header line without colon");
  std::string_view name = line.substr(0, colon);
  // A space before the colon makes the name fail this check, so "Host : x" is refused.
  if (!IsToken(name)) return Bad("malformed header name");
  std::string_view value = TrimOws(line.substr(colon + 1));
  for (unsigned char ch : value) {
    if ((ch < 0x20 && ch != '\t') || ch == 0x7f) {
      return Bad("control character in header value");
    }
  }
  // Repeated headers are all kept, in the order they arrived.
  req.headers.emplace_back(std::string(name), std::string(value));
  return quarrix::Ok();
}

// An empty string is not digits, so an empty Content-Length, or one with a sign, is refused.
bool AllDigits(std::string_view s) {
  if (s.empty()) return false;
  for (char ch : s) {
    if (ch < '0' || ch > '9') return false;
  }
  return true;
}

}  // namespace

// Returns the offset just past the blank line, whether it ends in "\n\n" or "\n\r\n". For
// "A\r\n\r\nbody", the first '\n' is at 2 and 2 + 3 = 5, which is where the body starts.
size_t FindHeadEnd(std::string_view buf) {
  for (size_t i = buf.find('\n'); i != std::string_view::npos;
       i = buf.find('\n', i + 1)) {
    if (i + 1 < buf.size() && buf[i + 1] == '\n') return i + 2;
    if (i + 2 < buf.size() && buf[i + 1] == '\r' && buf[i + 2] == '\n') {
      return i + 3;
    }
  }
  return std::string_view::npos;
}

// Errors that carry no Refusal map to 400.
int RefusalStatus(const quarrix::Error& err) {
  const Refusal* r = err.As<Refusal>();
  return r != nullptr ? r->status : 400;
}

// Parsing stops at the first line that is refused.
quarrix::Result<Request> ParseHead(std::string_view head) {
  QUARRIX_ASSIGN_OR_RETURN(std::vector<std::string_view> lines, SplitLines(head));
  if (lines.empty()) return Bad("empty request");
  Request req;
  QUARRIX_RETURN_IF_ERROR(ParseRequestLine(lines.front(), req));
  for (size_t i = 1; i < lines.size(); ++i) {
    QUARRIX_RETURN_IF_ERROR(ParseHeaderLine(lines[i], req));
  }
  return req;
}

quarrix::Result<int64_t> BodyLength(const Request& req, int64_t max_body) {
  // Any Transfer-Encoding header is refused with 411, whatever its value.
  if (req.HasHeader("Transfer-Encoding")) {
    return Bad("request bodies need a Content-Length", 411);
  }
  std::string seen;
  for (const auto& [name, value] : req.headers) {
    if (!quarrix::base::EqualFold(name, "Content-Length")) continue;
    // A list of equal values is a known proxy artefact; differing ones are
    // an attack or a bug.
    std::string_view rest = value;
    while (true) {
      size_t comma = rest.find(',');
      std::string_view part = TrimOws(rest.substr(0, comma));
      if (!AllDigits(part)) return Bad("malformed Content-Length");
      // Values are compared as text, so "5, 5" passes but "05" and "5" conflict.
      if (!seen.empty() && part != seen) return Bad("conflicting Content-Length");
      seen = part;
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
  }
  if (seen.empty()) return 0;
  int64_t n = 0;
  auto [ptr, ec] = std::from_chars(seen.data(), seen.data() + seen.size(), n);
  // A number too large for int64_t makes from_chars fail and is also answered with 413.
  if (ec != std::errc() || n > max_body) return Bad("request body too large", 413);
  return n;
}

// Splits on commas, trims spaces and tabs, and compares each item to `token` ignoring case.
bool HeaderHasToken(std::string_view value, std::string_view token) {
  while (true) {
    size_t comma = value.find(',');
    if (quarrix::base::EqualFold(TrimOws(value.substr(0, comma)), token)) return true;
    if (comma == std::string_view::npos) return false;
    value.remove_prefix(comma + 1);
  }
}

bool RequestAllowsKeepAlive(const Request& req) {
  std::string conn;
  for (const auto& [name, value] : req.headers) {
    // Each value gets a trailing comma, so tokens from separate Connection headers stay apart.
    if (quarrix::base::EqualFold(name, "Connection")) conn += value + ",";
  }
  // "close" always wins. HTTP/1.0 stays open only with an explicit keep-alive, while HTTP/1.1
  // stays open by default.
  if (HeaderHasToken(conn, "close")) return false;
  if (req.version == "HTTP/1.0") return HeaderHasToken(conn, "keep-alive");
  return true;
}

}  // namespace sandbox
