/*
 * Tests ExportJob's JSON decoding, its status predicates and its cent-to-euro price, and that
 * ReadJobFields and the general decoder agree. Decoding cases start from a fresh or pre-filled
 * ExportJob and inspect its fields after UnmarshalJSON; the last test also asks ReadJobFields
 * alone whether it takes each text.
 */
#include "quarrix/export_job.h"

#include <gtest/gtest.h>

#include "quarrix/export_job_reader.h"

namespace quarrix {
namespace {

TEST(ExportJobTest, KeysMatchWithoutRegardToCase) {
  ExportJob job;
  // Uppercase and mixed-case names still fill their fields, and the unknown keys "extra" and
  // "other" are skipped without failing.
  auto st = job.UnmarshalJSON(R"({"ID":"a1","STATUS":"running","Download_URL":"https://dl.example/a1.zip",
      "preview_url":"https://www.example/p/a1","download_content":{"a1.stl":100,"b/c.stl":0},
      "Price":1999,"extra":{"deep":[1,2,3]},"other":null})");
  ASSERT_TRUE(st) << st.error().message();
  EXPECT_EQ(job.Id, "a1");
  EXPECT_EQ(job.Status, "running");
  EXPECT_EQ(job.Download_url.String(), "https://dl.example/a1.zip");
  EXPECT_EQ(job.Preview_url.String(), "https://www.example/p/a1");
  EXPECT_EQ(job.Download_content.size(), 2u);
  EXPECT_EQ(job.Price, 1999);
  // PriceEUR divides cents by 100: 1999 gives 19.99.
  EXPECT_DOUBLE_EQ(job.PriceEUR(), 19.99);

  // No price is nothing to pay; a negative one (a credit) stays negative.
  ExportJob free, credit;
  ASSERT_TRUE(free.UnmarshalJSON(R"({"id":"a2"})"));
  EXPECT_EQ(free.PriceEUR(), 0);
  ASSERT_TRUE(credit.UnmarshalJSON(R"({"price":-100})"));
  EXPECT_EQ(credit.PriceEUR(), -1);
}

TEST(ExportJobTest, StatePredicatesCompareExactly) {
  struct Case { const char* status; bool pending, running, failed, done; };
  // Only exact lowercase matches count, so "Done" and "" satisfy no predicate.
  const Case cases[] = {
      {"pending", true, false, false, false}, {"running", false, true, false, false},
      {"failed", false, false, true, false},  {"done", false, false, false, true},
      {"Done", false, false, false, false},   {"", false, false, false, false},
  };
  for (const auto& c : cases) {
    ExportJob j;
    j.Status = c.status;
    EXPECT_EQ(j.IsPending(), c.pending) << c.status;
    EXPECT_EQ(j.IsRunning(), c.running) << c.status;
    EXPECT_EQ(j.IsFailed(), c.failed) << c.status;
    EXPECT_EQ(j.IsDone(), c.done) << c.status;
    // IsFinished holds exactly for failed and done.
    EXPECT_EQ(j.IsFinished(), c.failed || c.done) << c.status;
  }
}

TEST(ExportJobTest, UrlFields) {
  struct Case { const char* json; bool ok; const char* download; };
  // Download_url is pre-set to "kept": an empty, null or absent URL leaves it, and so does a
  // failed decoding, whether the URL does not parse or the value is not a string.
  const Case cases[] = {
      {R"({"download_url":""})", true, "kept"},
      {R"({"download_url":null})", true, "kept"},
      {R"({})", true, "kept"},
      {R"({"download_url":"http://h/x.zip"})", true, "http://h/x.zip"},
      {R"({"download_url":"http://exa mple.com/%zz"})", false, "kept"},
      {R"({"download_url":5})", false, "kept"},
      {R"({"preview_url":{"a":1}})", false, "kept"},
  };
  for (const auto& c : cases) {
    ExportJob job;
    job.Download_url = *Url::Parse("kept");
    auto st = job.UnmarshalJSON(c.json);
    EXPECT_EQ(st.has_value(), c.ok) << c.json;
    EXPECT_EQ(job.Download_url.String(), c.download) << c.json;
  }
  // A bad preview URL fails the whole decoding even when the rest was fine.
  ExportJob job;
  EXPECT_FALSE(job.UnmarshalJSON(R"({"id":"x","preview_url":"ht tp://"})"));
}

TEST(ExportJobTest, MalformedRepliesFailWithoutCrashing) {
  // Price must be a JSON integer, id a string, the document an object, and download_content an
  // object of numbers.
  for (const char* bad : {R"({"price":19.99})", R"({"price":"5"})", R"({"id":7})", "[1,2]",
                          R"("text")", R"({"download_content":[1]})", R"({"download_content":{"a":"b"}})"}) {
    ExportJob job;
    EXPECT_FALSE(job.UnmarshalJSON(bad)) << bad;
  }
  ExportJob job;
  job.Id = "keep";
  // A null document succeeds and leaves the pre-set Id.
  EXPECT_TRUE(job.UnmarshalJSON("null"));
  EXPECT_EQ(job.Id, "keep");
}

// The reader that builds no document takes what it can decode cleanly and
// leaves the rest to the general decoder; either way the record comes out
// as the rules say.
TEST(ExportJobTest, ListingsDecodeWithOrWithoutADocument) {
  struct Case {
    const char* json;
    bool fast;  // the reader without a document takes it
    bool ok;
    const char* id;
    std::map<std::string, int64_t> content;
  };
  // Case-variant names are taken by the fast reader, the later value winning, and case-variant
  // download_content objects merge. An exact repeated name, or one map key under both variants,
  // goes to the general decoder, where the later value also wins (x becomes 2). A null map value
  // becomes 0, mistyped fields under an unknown key are ignored, and 18446744073709551615
  // overflows int64_t and fails.
  const Case cases[] = {
      {R"({"id":"a","download_content":{"x":1,"y":2}})", true, true, "a", {{"x", 1}, {"y", 2}}},
      {R"({"ID":"a","id":"b"})", true, true, "b", {}},
      {R"({"id":"a","id":"b"})", false, true, "b", {}},
      {R"({"download_content":{"x":null}})", true, true, "", {{"x", 0}}},
      {R"({"download_content":{"x":1},"Download_Content":{"y":2}})", true, true, "", {{"x", 1}, {"y", 2}}},
      {R"({"download_content":{"x":1},"Download_Content":{"x":2}})", false, true, "", {{"x", 2}}},
      {R"({"x":{"download_content":{"a":"b"},"id":[1]},"id":"i"})", true, true, "i", {}},
      {R"({"download_content":{"x":18446744073709551615}})", false, false, "", {}},
      {R"({"download_content":{"x":{}}})", false, false, "", {}},
      {R"({"id":"a",)", false, false, "", {}},
      {"null", true, true, "", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    EXPECT_EQ(ReadJobFields(c.json).has_value(), c.fast);
    ExportJob job;
    auto st = job.UnmarshalJSON(c.json);
    EXPECT_EQ(st.has_value(), c.ok);
    // Field values are compared only for cases that decode.
    if (!c.ok) continue;
    EXPECT_EQ(job.Id, c.id);
    EXPECT_EQ(job.Download_content, c.content);
  }
}

}  // namespace
}  // namespace quarrix
