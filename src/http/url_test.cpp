#include "quarrix/url.h"

#include <gtest/gtest.h>

#include "http/lenient_url.h"

namespace quarrix {
namespace {

TEST(UrlTest, ComponentsKeepTheirSpelling) {
  auto u = Url::Parse("https://user:secret@api.example.com:8443/api/a%2Fb/?q=1#frag");
  ASSERT_TRUE(u) << u.error().message();
  EXPECT_EQ(u->scheme(), "https");
  EXPECT_EQ(u->userinfo(), "user:secret");
  EXPECT_EQ(u->host(), "api.example.com");
  EXPECT_EQ(u->port(), "8443");
  EXPECT_EQ(u->path(), "/api/a%2Fb/");
  EXPECT_EQ(u->query(), "q=1");
  EXPECT_EQ(u->String(), "https://user:secret@api.example.com:8443/api/a%2Fb/?q=1#frag");
  EXPECT_EQ(u->Redacted(), "https://user:xxxxx@api.example.com:8443/api/a%2Fb/?q=1#frag");

  auto v6 = Url::Parse("http://[::1]:99/x");
  ASSERT_TRUE(v6);
  EXPECT_EQ(v6->host(), "[::1]");
  EXPECT_EQ(v6->port(), "99");

  auto bare = Url::Parse("http://h");
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->path(), "");
  EXPECT_TRUE(Url::Parse("")->empty());
}

TEST(UrlTest, RejectsWhatRfc3986Rejects) {
  for (const char* bad : {"http://exa mple.com/", "http://h/%zz", "ht tp://h/", "::", "http://h/<x>"}) {
    auto u = Url::Parse(bad);
    ASSERT_FALSE(u) << bad;
    EXPECT_NE(u.error().message().find("parse \""), std::string::npos) << u.error().message();
  }
}

TEST(UrlTest, ResolutionTable) {
  struct Case { const char *base, *ref, *want; };
  const Case cases[] = {
      {"https://h/api/", "export/simple", "https://h/api/export/simple"},
      {"https://h/api/", "export/abc", "https://h/api/export/abc"},
      {"https://h/api/", "/other", "https://h/other"},
      {"https://h/api/", "http://x/y", "http://x/y"},
      {"https://h/api/", "export/a%2F..%2Fb", "https://h/api/export/a%2F..%2Fb"},  // no decoding
      {"https://h/api/", "export/%2E%2E", "https://h/api/export/%2E%2E"},
      {"https://h/api/", "../../../x", "https://h/x"},                         // unmatched ".." dropped
      {"https://h/api/", "export/x?y=1", "https://h/api/export/x?y=1"},
      {"https://h/api", "export/simple", "https://h/export/simple"},
  };
  for (const auto& c : cases) {
    auto base = Url::Parse(c.base);
    auto ref = Url::Parse(c.ref);
    ASSERT_TRUE(base && ref) << c.ref;
    auto got = base->ResolveReference(*ref);
    ASSERT_TRUE(got) << got.error().message();
    EXPECT_EQ(got->String(), c.want) << c.base << " + " << c.ref;
  }
}

// Links from the service are read as its own runtime reads them: what a
// strict parser refuses in a path, query or fragment is percent-encoded.
TEST(UrlTest, LenientParsingEncodesWhatStrictParsingRefuses) {
  const std::pair<const char*, const char*> accepted[] = {
      {"http://example.test/pr\xc3\xa9vue/a|b", "http://example.test/pr%C3%A9vue/a%7Cb"},
      {"http://example.test/{x}/a b?q=c d&e=|#f g#h", "http://example.test/%7Bx%7D/a%20b?q=c%20d&e=%7C#f%20g%23h"},
      {"https://h:8443/a%2Fb/[1]^`\\<>\"", "https://h:8443/a%2Fb/%5B1%5D%5E%60%5C%3C%3E%22"},
      {"http://h/plain?x=1", "http://h/plain?x=1"},
      {"", ""},
  };
  for (auto [in, want] : accepted) {
    auto u = ParseLenientUrl(in);
    ASSERT_TRUE(u) << in << ": " << u.error().message();
    EXPECT_EQ(u->String(), want);
  }
  auto u = ParseLenientUrl("http://example.test/pr\xc3\xa9vue/a|b");
  EXPECT_EQ(u->host(), "example.test");
  EXPECT_EQ(u->path(), "/pr%C3%A9vue/a%7Cb");

  // Still refused, with the position in the text as given.
  const std::pair<const char*, const char*> refused[] = {
      {"http://exa mple.com/%zz", "parse \"http://exa mple.com/%zz\": invalid URL at position 10"},
      {"http://h/\xc3\xa9/%zz", "parse \"http://h/\xc3\xa9/%zz\": invalid URL at position 13"},
      {"http://h/a\x1b[2J", "parse \"http://h/a\\x1b[2J\": invalid URL at position 10"},
      {"http://h:port/x", "parse \"http://h:port/x\": invalid URL at position 13"},
      {"http://h|x/", "parse \"http://h|x/\": invalid URL at position 8"},
  };
  for (auto [in, want] : refused) {
    auto bad = ParseLenientUrl(in);
    ASSERT_FALSE(bad) << in;
    EXPECT_EQ(bad.error().message(), want);
  }
  // The base URL of the API stays strict.
  EXPECT_FALSE(Url::Parse("http://example.test/a|b"));
}

}  // namespace
}  // namespace quarrix
