// The URL parsers over any text: Url::Parse, the strict one every request
// goes through, and ParseLenientUrl, which reads the links the service hands
// out; then resolution against an absolute URL, and resolution of a fixed
// reference against the URL when it is absolute.
//
// Beyond the sanitizers' findings it traps where a result breaks what the
// client relies on: a parsed URL whose text is not the text parsed or does
// not parse again, components that are not pieces of that text, a lenient
// result that the strict parser refuses or that differs from the strict
// one where both succeed, and an error position beyond the text.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "http/lenient_url.h"
#include "quarrix/url.h"

namespace {

void Expect(bool ok) {
  if (!ok) __builtin_trap();
}

// Whether `part` lies inside `whole` (or is empty).
bool Inside(std::string_view part, std::string_view whole) {
  if (part.empty()) return true;
  return part.data() >= whole.data() && part.data() + part.size() <= whole.data() + whole.size();
}

// The position an error names: "... invalid URL at position N".
void CheckPosition(const quarrix::Error& err, size_t text_size) {
  std::string_view msg = err.message();
  constexpr std::string_view kAt = "invalid URL at position ";
  size_t at = msg.rfind(kAt);
  if (at == std::string_view::npos) return;
  Expect(std::stoull(std::string(msg.substr(at + kAt.size()))) <= text_size);
}

void CheckParsed(const quarrix::Url& u) {
  std::string_view text = u.String();
  for (std::string_view part : {u.scheme(), u.userinfo(), u.host(), u.port(), u.path(), u.query()}) {
    Expect(Inside(part, text));
  }
  auto again = quarrix::Url::Parse(text);
  Expect(again && again->String() == text);
  (void)u.Redacted();
}

void CheckResolution(const quarrix::Url& u) {
  static const quarrix::Url kBase = *quarrix::Url::Parse("https://user:pw@host.example:8443/a/b/c?q=1#f");
  static const quarrix::Url kRef = *quarrix::Url::Parse("../d/./e?x#y");
  if (auto r = kBase.ResolveReference(u)) CheckParsed(*r);
  if (!u.scheme().empty()) {
    if (auto r = u.ResolveReference(kRef)) CheckParsed(*r);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(bytes), size);
  auto strict = quarrix::Url::Parse(text);
  if (strict) {
    Expect(strict->String() == text);
    CheckParsed(*strict);
    CheckResolution(*strict);
  } else {
    CheckPosition(strict.error(), size);
  }
  auto lenient = quarrix::ParseLenientUrl(text);
  if (lenient) {
    CheckParsed(*lenient);
    if (strict) Expect(lenient->String() == strict->String());
  } else {
    Expect(!strict);
    CheckPosition(lenient.error(), size);
  }
  return 0;
}
