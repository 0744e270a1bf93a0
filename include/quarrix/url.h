/// @file
/// URLs parsed strictly by RFC 3986 and kept as written: no normalisation,
/// so that "%2F" or "%2E" reach the server exactly as the caller wrote them.
#include "quarrix/export.h"  // first: the language check
#if !defined(QUARRIX_URL_H_) && defined(QUARRIX_CXX20)
#define QUARRIX_URL_H_

#include <memory>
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
  [[nodiscard]] bool empty() const;

  /// The text form: exactly the text parsed, or the result of resolution.
  [[nodiscard]] const std::string& String() const;

  /// The text form with the password of the user info, if any, replaced by
  /// "xxxxx": for error messages.
  [[nodiscard]] std::string Redacted() const;

  /// Resolves `ref` against this URL by RFC 3986 section 5.
  /// REQUIRES: this URL is absolute (has a scheme).
  [[nodiscard]] Result<Url> ResolveReference(const Url& ref) const;

  /// Components, without their delimiters. Absent ones are empty.
  ///@{
  [[nodiscard]] std::string_view scheme() const;
  [[nodiscard]] std::string_view userinfo() const;
  [[nodiscard]] std::string_view host() const;  // IPv6 with brackets
  [[nodiscard]] std::string_view port() const;
  [[nodiscard]] std::string_view path() const;
  [[nodiscard]] std::string_view query() const;
  ///@}
  /// Whether a query (possibly empty) was written.
  [[nodiscard]] bool has_query() const;

 private:
  // The text and the spans of its parts live in the library; copies share
  // them, since a Url never changes once made.
  struct Rep;
  const Rep& rep() const;
  std::shared_ptr<const Rep> rep_;
};

}  // namespace quarrix

#endif  // QUARRIX_URL_H_
