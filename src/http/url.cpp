#include "quarrix/url.h"

#include <uriparser/Uri.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <optional>
#include <vector>

#include "http/lenient_url.h"

#include "base/strings.h"

namespace quarrix {
namespace {

// Owns a parsed UriUriA and frees it on every way out.
struct ParsedUri {
  UriUriA uri{};
  bool parsed = false;
  ~ParsedUri() {
    if (parsed) uriFreeUriMembersA(&uri);
  }
};

Error InvalidAt(std::string_view text, size_t at) {
  return Error(ErrorCode::kInvalidArgument,
               "parse " + base::Quote(text) + ": invalid URL at position " + std::to_string(at));
}

// Parses `text` into `out`; on failure, the position of the first byte the
// grammar refuses.
std::optional<size_t> ParseAt(ParsedUri& out, const std::string& text) {
  const char* error_pos = nullptr;
  const char* first = text.data();
  int rc = uriParseSingleUriExA(&out.uri, first, first + text.size(), &error_pos);
  if (rc != URI_SUCCESS) return error_pos ? static_cast<size_t>(error_pos - first) : 0;
  out.parsed = true;
  return std::nullopt;
}

Status ParseInto(ParsedUri& out, const std::string& text) {
  if (auto at = ParseAt(out, text)) return Fail(InvalidAt(text, *at));
  return Ok();
}

// Where the path begins: after the scheme and the authority, which are
// left as they are (and checked strictly).
size_t PathStart(std::string_view t) {
  size_t i = 0;
  size_t colon = t.find_first_of(":/?#");
  if (colon != std::string_view::npos && t[colon] == ':' && colon > 0) i = colon + 1;
  if (t.substr(i).starts_with("//")) i = std::min(t.find_first_of("/?#", i + 2), t.size());
  return i;
}

// Bytes that may stand in a path, query or fragment as they are; "%" and
// control characters are left for the parser to judge.
bool KeptAsIs(unsigned char c) {
  if (c < 0x20 || c == 0x7F || c == '%') return true;
  if (c >= 0x80) return false;
  return std::isalnum(c) || std::string_view("-._~!$&'()*+,;=:@/?").find(static_cast<char>(c)) !=
                                std::string_view::npos;
}

}  // namespace

Result<Url> ParseLenientUrl(std::string_view text) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string enc;
  std::vector<size_t> from;  // from[k]: the byte of `text` that enc[k] came from
  auto keep = [&](char c, size_t i) {
    enc += c;
    from.push_back(i);
  };
  size_t path = PathStart(text);
  for (size_t i = 0; i < path; ++i) keep(text[i], i);
  bool in_fragment = false;
  for (size_t i = path; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '#' && !in_fragment) {
      in_fragment = true;
      keep('#', i);
    } else if (KeptAsIs(c)) {
      keep(static_cast<char>(c), i);
    } else {
      for (char e : {'%', kHex[c >> 4], kHex[c & 0xF]}) keep(e, i);
    }
  }
  auto url = Url::Parse(enc);
  if (url) return url;
  // The error names the position in `text`, not in its encoded form.
  ParsedUri p;
  size_t at = ParseAt(p, enc).value_or(0);
  return Fail(InvalidAt(text, at < from.size() ? from[at] : text.size()));
}

namespace {

// The failure of uriparser to write a URL back as text.
constexpr char kCannotWriteUrl[] = "url: cannot write the resolved URL";

Result<std::string> ToText(const UriUriA& uri) {
  int chars = 0;
  if (uriToStringCharsRequiredA(&uri, &chars) != URI_SUCCESS) {
    return Fail(kCannotWriteUrl);
  }
  std::string out(static_cast<size_t>(chars) + 1, '\0');
  if (uriToStringA(out.data(), &uri, chars + 1, nullptr) != URI_SUCCESS) {
    return Fail(kCannotWriteUrl);
  }
  out.resize(static_cast<size_t>(chars));
  return out;
}

}  // namespace

struct __attribute__((visibility("hidden"))) Url::Rep {
  struct Span {
    int pos = 0;
    int len = -1;  // -1: absent
  };
  std::string_view Part(Span s) const {
    return s.len < 0 ? std::string_view() : std::string_view(text_).substr(s.pos, s.len);
  }
  void Split();
  // Splits the authority starting at `a` (after "//"); returns where it ends.
  int SplitAuthority(int a);

  std::string text_;
  Span scheme_, userinfo_, host_, port_, path_, query_, fragment_;
};

const Url::Rep& Url::rep() const {
  static const Rep kEmpty;
  return rep_ ? *rep_ : kEmpty;
}

bool Url::empty() const { return rep().text_.empty(); }
const std::string& Url::String() const { return rep().text_; }
std::string_view Url::scheme() const { return rep().Part(rep().scheme_); }
std::string_view Url::userinfo() const { return rep().Part(rep().userinfo_); }
std::string_view Url::host() const { return rep().Part(rep().host_); }
std::string_view Url::port() const { return rep().Part(rep().port_); }
std::string_view Url::path() const { return rep().Part(rep().path_); }
std::string_view Url::query() const { return rep().Part(rep().query_); }
bool Url::has_query() const { return rep().query_.len >= 0; }

Result<Url> Url::Parse(std::string_view text) {
  auto r = std::make_shared<Rep>();
  r->text_ = std::string(text);
  if (!r->text_.empty()) {
    ParsedUri p;
    QUARRIX_RETURN_IF_ERROR(ParseInto(p, r->text_));
  }
  r->Split();
  Url u;
  u.rep_ = std::move(r);
  return u;
}

// Splits the text, already known to be a valid URI reference, into its
// components by the grammar of RFC 3986 appendix B.
void Url::Rep::Split() {
  const std::string& t = text_;
  const int n = static_cast<int>(t.size());
  int i = 0;
  size_t colon = t.find_first_of(":/?#");
  if (colon != std::string::npos && t[colon] == ':' && colon > 0) {
    scheme_ = {0, static_cast<int>(colon)};
    i = static_cast<int>(colon) + 1;
  }
  if (i + 1 < n && t[i] == '/' && t[i + 1] == '/') i = SplitAuthority(i + 2);
  int p = i;
  while (p < n && t[p] != '?' && t[p] != '#') ++p;
  path_ = {i, p - i};
  if (p < n && t[p] == '?') {
    int q = p + 1;
    int e = q;
    while (e < n && t[e] != '#') ++e;
    query_ = {q, e - q};
    p = e;
  }
  if (p < n && t[p] == '#') fragment_ = {p + 1, n - p - 1};
}

int Url::Rep::SplitAuthority(int a) {
  const std::string& t = text_;
  const int n = static_cast<int>(t.size());
  int end = a;
  while (end < n && t[end] != '/' && t[end] != '?' && t[end] != '#') ++end;
  int host_start = a;
  size_t at = t.rfind('@', end - 1);
  if (at != std::string::npos && static_cast<int>(at) >= a) {
    userinfo_ = {a, static_cast<int>(at) - a};
    host_start = static_cast<int>(at) + 1;
  }
  int host_end = end;
  for (int k = end - 1; k >= host_start; --k) {
    if (t[k] == ']') break;
    if (t[k] == ':') {
      port_ = {k + 1, end - k - 1};
      host_end = k;
      break;
    }
  }
  host_ = {host_start, host_end - host_start};
  return end;
}

std::string Url::Redacted() const {
  std::string_view ui = userinfo();
  size_t colon = ui.find(':');
  if (colon == std::string_view::npos) return String();
  std::string out = String();
  out.replace(static_cast<size_t>(rep().userinfo_.pos) + colon + 1, ui.size() - colon - 1, "xxxxx");
  return out;
}

Result<Url> Url::ResolveReference(const Url& ref) const {
  ParsedUri base, rel;
  QUARRIX_RETURN_IF_ERROR(ParseInto(base, String()));
  QUARRIX_RETURN_IF_ERROR(ParseInto(rel, ref.String()));
  ParsedUri out;
  if (uriAddBaseUriExA(&out.uri, &rel.uri, &base.uri, URI_RESOLVE_STRICTLY) != URI_SUCCESS) {
    return Fail("url: cannot resolve " + base::Quote(ref.String()) + " against " +
                base::Quote(Redacted()));
  }
  out.parsed = true;
  QUARRIX_ASSIGN_OR_RETURN(std::string text, ToText(out.uri));
  return Parse(text);
}

}  // namespace quarrix
