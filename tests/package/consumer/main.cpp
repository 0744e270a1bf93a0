// Uses the installed library offline: a request record and its JSON, box
// checks, a request against the default base URL, a job record from JSON,
// and a download that fails before anything leaves the machine. Every
// public header is included, so that each one is known to stand on the
// installed headers alone.
#include <cstdio>
#include <string>

#include <quarrix/bbox.h>
#include <quarrix/client.h>
#include <quarrix/clock.h>
#include <quarrix/context.h>
#include <quarrix/cord.h>
#include <quarrix/download.h>
#include <quarrix/error.h>
#include <quarrix/export_config.h>
#include <quarrix/expected.h>
#include <quarrix/export_job.h>
#include <quarrix/http.h>
#include <quarrix/io.h>
#include <quarrix/json_record.h>
#include <quarrix/rangehttp.h>
#include <quarrix/retry.h>
#include <quarrix/url.h>

namespace {

void Print(const std::string& label, const std::string& text) {
  std::printf("%s: %s\n", label.c_str(), text.c_str());
}

void ShowConfig() {
  quarrix::ExportConfig config;
  config.Center = quarrix::Cord{{13.4, 52.52}};
  config.Size = {300, 300};
  config.Format = "stl";
  config.Include = {"buildings", "terrain"};
  config.Base_height = 5;
  auto json = config.MarshalJSON();
  if (!json) return Print("config", "error " + json.error().message());
  std::string text = *json;
  if (!text.empty() && text.back() == '\n') text.pop_back();
  Print("config", text);
}

void CheckBox(quarrix::BBox box) {
  auto valid = box.IsValid();
  Print("bbox " + box.String(), valid ? "valid" : valid.error().message());
}

void ShowRequest() {
  auto client = quarrix::NewClient(nullptr, "offline-token");
  quarrix::ExportConfig config;
  auto req = client->NewRequest("POST", "export/simple", &config);
  Print("request", req ? req->method + " " + req->url.String() : "error " + req.error().message());
}

void ShowJob() {
  quarrix::ExportJob job;
  auto st = job.UnmarshalJSON(
      R"({"id":"j1","STATUS":"done","download_url":"file:///nowhere/j1.zip",)"
      R"("download_content":{"j1.stl":10,"terrain.stl":20},"price":1999})");
  if (!st) return Print("job", "error " + st.error().message());
  char line[128];
  std::snprintf(line, sizeof line, "%s %s, %zu files, %.2f EUR", job.Id.c_str(),
                job.Status.c_str(), job.Download_content.size(), job.PriceEUR());
  Print("job", line);
  // Only http and https are fetched: this fails without a connection.
  auto file = job.ReadFile("j1.stl");
  Print("read", file ? "opened" : "failed");
  auto unlisted = job.ReadFile("other.stl");
  Print("read other", unlisted ? "opened" : unlisted.error().message());
}

// The shared kinds of failure are distinct values, each tested with Is().
void ShowKinds() {
  const quarrix::Error* kinds[] = {&quarrix::ErrRateLimit, &quarrix::ErrChecksum,
                                   &quarrix::ErrAlreadyExists, &quarrix::ErrJobFailed,
                                   &quarrix::ErrTimeout, &quarrix::ErrCanceled,
                                   &quarrix::http::ErrStalled,
                                   &quarrix::rangehttp::ErrContentHasChanged};
  int same = 0;
  for (const auto* a : kinds) {
    for (const auto* b : kinds) same += a->Is(*b);
  }
  quarrix::Error wrapped = quarrix::Error::Wrap("could not download file x: zip: checksum error",
                                                quarrix::ErrChecksum);
  bool found = wrapped.Is(quarrix::ErrChecksum) && quarrix::StatusCode(wrapped) == 0;
  Print("kinds", same == 8 && found ? "distinct" : "mixed up");
}

}  // namespace

int main() {
  ShowConfig();
  CheckBox(quarrix::BBox{{13.40, 52.51, 13.41, 52.52}});
  CheckBox(quarrix::BBox{{13.41, 52.51, 13.40, 52.52}});
  ShowRequest();
  ShowJob();
  ShowKinds();
  return 0;
}
