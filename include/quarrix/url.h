/// @file
/// URLs parsed strictly by RFC 3986 and kept as written: no normalisation,
/// so that "%2F" or "%2E" reach the server exactly as the caller wrote them.
#include "quarrix/export.h"  // first: the language check
#if !defined(QUARRIX_URL_H_) && defined(QUARRIX_CXX20)
#define QUARRIX_URL_H_

#include <string>
#include <string_view>

#include "quarrix/error.h"
#include "quarrix/export.h"

namespace quarrix {

/// A parsed URL reference, kept as its text with the spans of its parts.
/// A plain value: its const members may be used from any number of threads
/// at once.
class QUARRIX_EXPORT Url {
 public:
  /// The empty URL; its text form is the empty text.
  Url() = default;

  /// Parses `text` as a URI reference (absolute or relative). The error
  /// quotes the text and names the position of the first offending byte.
  [[nodiscard]] static Result<Url> Parse(std::string_view text);

  /// True for the empty URL.
  bool empty() const { return text_.empty(); }

  /// The text form: exactly the text parsed, or the result of resolution.
  const std::string& String() const { return text_; }

  /// The text form with the password of the user info, if any, replaced by
  /// "xxxxx": for error messages.
  std::string Redacted() const;

  /// Resolves `ref` against this URL by RFC 3986 section 5.
  /// REQUIRES: this URL is absolute (has a scheme).
  [[nodiscard]] Result<Url> ResolveReference(const Url& ref) const;

  /// Components, without their delimiters. Absent ones are empty.
  ///@{
  std::string_view scheme() const { return Part(scheme_); }
  std::string_view userinfo() const { return Part(userinfo_); }
  std::string_view host() const { return Part(host_); }  // IPv6 with brackets
  std::string_view port() const { return Part(port_); }
  std::string_view path() const { return Part(path_); }
  std::string_view query() const { return Part(query_); }
  ///@}
  /// Whether a query (possibly empty) was written.
  bool has_query() const { return query_.len >= 0; }

 private:
  struct Span {
    int pos = 0;
    int len = -1;  ///< -1: absent
  };
  std::string_view Part(Span s) const {
    return s.len < 0 ? std::string_view() : std::string_view(text_).substr(s.pos, s.len);
  }
  void Split();

  std::string text_;
  Span scheme_, userinfo_, host_, port_, path_, query_, fragment_;
};

}  // namespace quarrix

#endif  // QUARRIX_URL_H_
