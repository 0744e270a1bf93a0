// A download that meets a passing failure on the way (a dropped or cut
// connection, a busy server) resumes where it stopped and ends as if
// nothing had happened: status 0, the file byte for byte the archive's,
// nothing printed off a terminal, no file of any other kind left.
#include <gtest/gtest.h>

#include "tests/world.h"

namespace e2e {
namespace {

// Exports with the service's next job spoiled by `faults`: the export
// succeeds quietly, and the one file it leaves is the model, byte for byte.
void ExportSucceedsAsIfNothingHappened(World& w, const sandbox::JobFaults& faults) {
  w.service().SetNextJobFaults(faults);
  auto run = w.Run(kExport);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(w.Changes(), std::vector<std::string>{"+cwd/out/job-0001/job-0001.stl"});
  auto files = w.service().JobFiles("job-0001");
  ASSERT_TRUE(files);
  EXPECT_EQ(w.Files()["cwd/out/job-0001/job-0001.stl"], files->front().data);
}

TEST(Resume, PassingFailuresOnTheWayAreResumed) {
  struct Row {
    std::string name;
    std::function<void(sandbox::ServeOptions&)> fault;
  };
  const Row rows[] = {
      // Offset 2000 lies inside the entry's data (5.4 kB compressed, from 42).
      {"connection dropped inside the entry", [](auto& o) { o.drop_at = 2000; }},
      {"tail 100 bytes short", [](auto& o) { o.short_by = 100; }},
      {"503 with Retry-After", [](auto& o) { o.range_status = 503, o.retry_after = "1"; }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    World w;
    sandbox::JobFaults f;
    row.fault(f.serve);
    f.serve.fault_times = sandbox::FaultTimes(1);
    ExportSucceedsAsIfNothingHappened(w, f);
    // The failed range request and the one that resumed it.
    auto stats = w.service().DownloadStats("job-0001");
    ASSERT_TRUE(stats);
    EXPECT_EQ(stats->range_requests, 4);
    EXPECT_EQ(ProcessesInside(w.dir()), std::vector<int>{});
  }
}

// Hosts that follow the HTTP rules more closely than the service's own:
// one that caps its range replies (a 206 that ends before the archive
// does), one that offers only a weak ETag (never to be sent as If-Range),
// and one that does both. The download reads on as if nothing differed.
TEST(Resume, HostsThatSendPiecesOrWeakValidators) {
  struct Row {
    std::string name;
    std::function<void(sandbox::JobFaults&)> fault;
  };
  const Row rows[] = {
      {"pieces of 5,000 bytes", [](auto& f) { f.serve.range_piece = 5000; }},
      {"a weak ETag alone", [](auto& f) { f.weak_etag = true, f.no_last_modified = true; }},
      {"both", [](auto& f) { f.serve.range_piece = 5000, f.weak_etag = true, f.no_last_modified = true; }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    World w;
    sandbox::JobFaults f;
    row.fault(f);
    ExportSucceedsAsIfNothingHappened(w, f);
    auto stats = w.service().DownloadStats("job-0001");
    ASSERT_TRUE(stats);
    size_t pieces = 0;
    for (const auto& rec : stats->log) {
      if (rec.range.empty()) continue;
      EXPECT_EQ(rec.status, 206) << rec.range;
      // A weak ETag never goes as If-Range; the date does when there is one.
      EXPECT_EQ(rec.if_range.empty(), f.no_last_modified) << rec.range;
      pieces += 1;
    }
    // The tail, the directory and the entry's 5.4 kB: in pieces, the entry
    // takes two requests.
    EXPECT_EQ(pieces, f.serve.range_piece ? 4u : 3u);
    EXPECT_EQ(ProcessesInside(w.dir()), std::vector<int>{});
  }
}

}  // namespace
}  // namespace e2e
