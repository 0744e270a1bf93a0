// Jobs: creation, their archives and validators, faults and what the API
// shows of them.
#include <cstdio>
#include <ctime>

#include "sandbox/archive_builder.h"
#include "sandbox/area.h"
#include "sandbox/service_impl.h"

namespace sandbox {
namespace {

using SteadyClock = std::chrono::steady_clock;

// Always 16 lowercase hex digits, zero-padded; the 17-byte buffer holds them plus the terminator.
std::string Hex64(uint64_t v) {
  char buf[17];
  std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(v));
  return buf;
}

// Only these two switches change the built bytes; the other faults act while the archive is
// served.
ArchiveDamage DamageOf(const JobFaults& f) {
  return ArchiveDamage{f.corrupt_crc, f.hostile_entry};
}

// A rebuilt archive looks as if the job had been run again an hour later.
constexpr std::chrono::hours kRerunLater{1};

}  // namespace

// gmtime_r breaks the time down in UTC, which is why the format can end with a literal GMT; 64
// bytes leaves ample room for this fixed-width form.
std::string HttpDate(std::chrono::system_clock::time_point t) {
  std::time_t tt = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  ::gmtime_r(&tt, &tm);
  char buf[64];
  std::strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S GMT", &tm);
  return buf;
}

// The strong ETag is the FNV-1a hash of bytes_for_tag as 16 hex digits in double quotes, so equal
// input always gives an equal tag. Callers pass the archive bytes, or a text standing for them
// when hashing is unwanted.
ArchiveVersion MakeVersion(std::shared_ptr<ContentSource> content,
                           const std::string& bytes_for_tag,
                           std::chrono::system_clock::time_point made) {
  return ArchiveVersion{std::move(content), "\"" + Hex64(Fnv1a(bytes_for_tag)) + "\"",
                        HttpDate(made)};
}

// Ids count up as job-0001, job-0002 and so on; %04lld only pads, so the ten-thousandth job is
// job-10000. The caller must hold mu because next_seq is shared.
std::string Service::Impl::NewId() {
  char buf[32];
  std::snprintf(buf, sizeof buf, "job-%04lld", static_cast<long long>(next_seq++));
  return buf;
}

// The id and the pending next faults are taken under one lock, so two concurrent creations cannot
// both consume the same faults. The job enters jobs and order only after its archive is built, so
// a build error leaves no job, though its number is used.
quarrix::Result<std::shared_ptr<JobState>> Service::Impl::CreateJob(const ExportRequest& req) {
  auto job = std::make_shared<JobState>();
  std::optional<JobFaults> faults;
  {
    std::lock_guard<std::mutex> lock(mu);
    job->id = NewId();
    faults = std::exchange(next_faults, std::nullopt);
  }
  job->request = req;
  job->created = SteadyClock::now();
  job->price = PriceCents(req.area);
  // The archive is made now, although the job is not done yet, so that
  // polls stay cheap; building it takes milliseconds.
  QUARRIX_RETURN_IF_ERROR(ApplyFaults(*job, faults.value_or(JobFaults{})));
  std::lock_guard<std::mutex> lock(mu);
  jobs[job->id] = job;
  order.push_back(job->id);
  return job;
}

// Replaces all of a job's faults and rebuilds what they affect. Building happens outside mu; only
// the writes to the shared job fields hold it.
quarrix::Status Service::Impl::ApplyFaults(JobState& job, const JobFaults& faults) {
  auto made = std::chrono::system_clock::now();
  // Registered archives have no request to rebuild from, so only validator and serving faults
  // apply to them.
  if (!job.request) {
    if (faults.corrupt_crc || !faults.hostile_entry.empty()) {
      return quarrix::Fail("archive damage needs a job created through the API");
    }
    std::lock_guard<std::mutex> lock(mu);
    job.faults = faults;
    job.served_once = false;
    // Same bytes, new validators: to a client that is a changed resource.
    job.rerun.reset();
    // The rebuilt tag hashes the old tag, so it always differs from it, and its date lies an hour
    // after now. This is a change to clients even though the bytes stay the same.
    if (faults.change_after_first || faults.change_when_spent) {
      job.rerun = job.archive;
      job.rerun->etag = "\"" + Hex64(Fnv1a(job.archive.etag)) + "\"";
      job.rerun->last_modified = HttpDate(made + kRerunLater);
    }
    return quarrix::Ok();
  }
  BuiltArchive built = BuildArchive(ResultFiles(job.id, *job.request), DamageOf(faults));
  std::optional<ArchiveVersion> rerun;
  // The rebuilt archive comes from RerunFiles, so its bytes and therefore its hashed tag differ
  // from the first version's.
  if (faults.change_after_first || faults.change_when_spent) {
    BuiltArchive again = BuildArchive(RerunFiles(job.id, *job.request), DamageOf(faults));
    auto bytes = std::make_shared<const std::string>(std::move(again.bytes));
    rerun = MakeVersion(StringContent(bytes), *bytes, made + kRerunLater);
  }
  auto bytes = std::make_shared<const std::string>(std::move(built.bytes));
  std::lock_guard<std::mutex> lock(mu);
  job.faults = faults;
  job.archive = MakeVersion(StringContent(bytes), *bytes, made);
  // A positive claimed_directory replaces the served content; its tag is hashed from a text naming
  // the count, so each count gets its own tag. job.content still lists the built files.
  if (faults.claimed_directory > 0) {
    job.archive = MakeVersion(ClaimedDirectoryContent(static_cast<uint32_t>(faults.claimed_directory)),
                              "claimed directory " + std::to_string(faults.claimed_directory), made);
  }
  job.rerun = std::move(rerun);
  job.content = std::move(built.content);
  // Cleared so that change_after_first counts the first request made after these faults were set.
  job.served_once = false;
  return quarrix::Ok();
}

std::shared_ptr<JobState> Service::Impl::Find(const std::string& id) const {
  std::lock_guard<std::mutex> lock(mu);
  auto it = jobs.find(id);
  return it == jobs.end() ? nullptr : it->second;
}

// Gives registered archives an id and creation time under the same lock and order as API jobs.
std::string Service::Impl::AddJob(std::shared_ptr<JobState> job) {
  std::lock_guard<std::mutex> lock(mu);
  job->id = NewId();
  job->created = SteadyClock::now();
  jobs[job->id] = job;
  order.push_back(job->id);
  return job->id;
}

// If FileContent fails, for example for a missing path, the error is returned and no job or id is
// made.
quarrix::Result<std::string> Service::Impl::RegisterFile(
    const std::string& path, std::map<std::string, int64_t> content, int64_t price) {
  QUARRIX_ASSIGN_OR_RETURN(std::shared_ptr<ContentSource> src, FileContent(path));
  auto job = std::make_shared<JobState>();
  // Hashing a file of hundreds of megabytes would delay the benchmark; its
  // path and size identify it well enough for one run.
  std::string tag = path + "\n" + std::to_string(src->Size());
  job->archive = MakeVersion(src, tag, std::chrono::system_clock::now());
  job->content = std::move(content);
  job->price = price;
  return AddJob(std::move(job));
}

// Registered jobs are done or failed at once. API jobs are pending for the first half of
// done_after, running until it ends, then done or failed; with done_after of 10 s, a job 3 s old
// is pending, 7 s running, 12 s done.
std::string Service::Impl::StatusOf(const JobState& job) const {
  bool fail;
  {
    std::lock_guard<std::mutex> lock(mu);
    fail = job.faults.fail || (job.request && job.request->fail);
  }
  if (!job.request) return fail ? "failed" : "done";
  auto age = SteadyClock::now() - job.created;
  if (age >= opt.done_after) return fail ? "failed" : "done";
  return age < opt.done_after / 2 ? "pending" : "running";
}

// The content and download URL appear only when done. just_created forces pending, so the creation
// reply shows no archive even when done_after is zero.
JobView Service::Impl::View(const JobState& job, bool just_created) const {
  std::string base = server ? server->url() : "";
  JobView v;
  v.id = job.id;
  v.status = just_created ? "pending" : StatusOf(job);
  v.preview_url = base + "/preview/" + job.id;
  v.price = job.price;
  if (v.status == "done") {
    v.download_url = base + "/download/" + job.id + ".zip";
    std::lock_guard<std::mutex> lock(mu);
    v.content = job.content;
  }
  return v;
}

// Public job operations.

std::string Service::AddArchiveJob(std::string archive,
                                   std::map<std::string, int64_t> content,
                                   int64_t price) {
  auto job = std::make_shared<JobState>();
  auto bytes = std::make_shared<const std::string>(std::move(archive));
  job->archive = MakeVersion(StringContent(bytes), *bytes, std::chrono::system_clock::now());
  job->content = std::move(content);
  job->price = price;
  return impl_->AddJob(std::move(job));
}

quarrix::Result<std::string> Service::AddArchiveFileJob(
    const std::string& path, std::map<std::string, int64_t> content, int64_t price) {
  return impl_->RegisterFile(path, std::move(content), price);
}

quarrix::Status Service::SetJobFaults(const std::string& id, const JobFaults& faults) {
  auto job = impl_->Find(id);
  if (!job) return quarrix::Fail("no job " + id);
  return impl_->ApplyFaults(*job, faults);
}

// Overwrites any faults that no job has consumed yet.
void Service::SetNextJobFaults(const JobFaults& faults) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  impl_->next_faults = faults;
}

// Appends count copies to the queue; a count of zero or less adds none.
void Service::AddApiFaults(const ApiFault& fault, int count) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  for (int i = 0; i < count; ++i) impl_->api_faults.push_back(fault);
}

std::optional<JobView> Service::Job(const std::string& id) const {
  auto job = impl_->Find(id);
  if (!job) return std::nullopt;
  return impl_->View(*job, false);
}

std::vector<std::string> Service::JobIds() const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  return impl_->order;
}

// The file list is derived again from the request, not read from the served archive, so damage
// faults do not show in it.
quarrix::Result<std::vector<quarrix::zip::FileSpec>> Service::JobFiles(
    const std::string& id) const {
  auto job = impl_->Find(id);
  if (!job) return quarrix::Fail("no job " + id);
  if (!job->request) return quarrix::Fail("job " + id + " serves a registered archive");
  return ResultFiles(job->id, *job->request);
}

quarrix::Result<ServeStats> Service::DownloadStats(const std::string& id) const {
  auto job = impl_->Find(id);
  if (!job) return quarrix::Fail("no job " + id);
  return job->counters.Snapshot();
}

}  // namespace sandbox
