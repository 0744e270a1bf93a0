#include "quarrix/url.h"

#include <uriparser/Uri.h>

#include <memory>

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

Status ParseInto(ParsedUri& out, const std::string& text) {
  const char* error_pos = nullptr;
  const char* first = text.data();
  int rc = uriParseSingleUriExA(&out.uri, first, first + text.size(), &error_pos);
  if (rc != URI_SUCCESS) {
    long at = error_pos ? error_pos - first : 0;
    return Fail("parse " + base::Quote(text) + ": invalid URL at position " +
                std::to_string(at));
  }
  out.parsed = true;
  return Ok();
}

Result<std::string> ToText(const UriUriA& uri) {
  int chars = 0;
  if (uriToStringCharsRequiredA(&uri, &chars) != URI_SUCCESS) {
    return Fail("url: cannot write the resolved URL");
  }
  std::string out(static_cast<size_t>(chars) + 1, '\0');
  if (uriToStringA(out.data(), &uri, chars + 1, nullptr) != URI_SUCCESS) {
    return Fail("url: cannot write the resolved URL");
  }
  out.resize(static_cast<size_t>(chars));
  return out;
}

}  // namespace

Result<Url> Url::Parse(std::string_view text) {
  Url u;
  u.text_ = std::string(text);
  if (!u.text_.empty()) {
    ParsedUri p;
    if (auto st = ParseInto(p, u.text_); !st) return std::unexpected(st.error());
  }
  u.Split();
  return u;
}

// Splits the text, already known to be a valid URI reference, into its
// components by the grammar of RFC 3986 appendix B.
void Url::Split() {
  const std::string& t = text_;
  const int n = static_cast<int>(t.size());
  int i = 0;
  size_t colon = t.find_first_of(":/?#");
  if (colon != std::string::npos && t[colon] == ':' && colon > 0) {
    scheme_ = {0, static_cast<int>(colon)};
    i = static_cast<int>(colon) + 1;
  }
  if (i + 1 < n && t[i] == '/' && t[i + 1] == '/') {
    int a = i + 2;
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
    i = end;
  }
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

std::string Url::Redacted() const {
  std::string_view ui = userinfo();
  size_t colon = ui.find(':');
  if (colon == std::string_view::npos) return text_;
  std::string out = text_;
  out.replace(static_cast<size_t>(userinfo_.pos) + colon + 1, ui.size() - colon - 1, "xxxxx");
  return out;
}

Result<Url> Url::ResolveReference(const Url& ref) const {
  ParsedUri base, rel;
  if (auto st = ParseInto(base, text_); !st) return std::unexpected(st.error());
  if (auto st = ParseInto(rel, ref.text_); !st) return std::unexpected(st.error());
  ParsedUri out;
  if (uriAddBaseUriExA(&out.uri, &rel.uri, &base.uri, URI_RESOLVE_STRICTLY) != URI_SUCCESS) {
    return Fail("url: cannot resolve " + base::Quote(ref.text_) + " against " +
                base::Quote(Redacted()));
  }
  out.parsed = true;
  auto text = ToText(out.uri);
  if (!text) return std::unexpected(text.error());
  return Parse(*text);
}

}  // namespace quarrix
