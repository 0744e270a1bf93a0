/*
 * Each end-to-end test gets a World: a started sandbox service that expects kToken, and a scratch
 * directory below /tmp holding the program's working directory and its TMPDIR. Run takes a
 * snapshot of every file before its first call, which Changes later compares against. Run also
 * hands the program the API URL and the token, then stops any watcher that AfterApiRequests
 * started. The free functions check what a run left behind: processes still inside the directory,
 * and the token in output, files or archive requests.
 */
#include "tests/world.h"

#include <linux/capability.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>

namespace e2e {
namespace {

namespace fs = std::filesystem;

std::string ReadAll(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

void ReplaceAll(std::string& s, const std::string& from, const std::string& to) {
  // The search resumes after the inserted text, so a replacement that contains `from` is not
  // replaced again and the loop ends.
  for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) {
    s.replace(at, from.size(), to);
  }
}

}  // namespace

World::World() {
  sandbox::ServiceOptions opt;
  opt.token = kToken;
  service_ = std::make_unique<sandbox::Service>(opt);
  // A constructor has no error to return, and no test can go on without the service or the
  // directory.
  if (!service_->Start()) std::abort();
  char tmpl[] = "/tmp/qx-e2e-XXXXXX";
  if (mkdtemp(tmpl) == nullptr) std::abort();
  dir_ = tmpl;
  fs::create_directories(cwd());
  fs::create_directories(dir_ + "/tmp");
}

World::~World() {
  // The watcher calls into service_, so it is stopped and joined before the service stops.
  if (watcher_.joinable()) {
    watcher_.request_stop();
    watcher_.join();
  }
  service_->Stop();
  // This process kept the rights to remove what a row made read-only.
  std::error_code ec;
  fs::remove_all(dir_, ec);
}

std::string World::Expand(std::string text) const {
  ReplaceAll(text, "{api}", service_->api_url());
  ReplaceAll(text, "{root}", service_->url());
  ReplaceAll(text, "{host}", "127.0.0.1:" + std::to_string(service_->port()));
  return text;
}

void World::Put(const std::string& rel, const std::string& content) {
  fs::path p = fs::path(cwd()) / rel;
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << content;
}

void World::AfterApiRequests(size_t count, std::function<void(sandbox::Service&)> fn) {
  // Assigning over a still-running watcher makes std::jthread request its stop and join it first.
  // The new watcher polls every 5 ms and runs fn once the API log holds `count` requests; a stop
  // request ends it without running fn.
  watcher_ = std::jthread([this, count, fn = std::move(fn)](std::stop_token stop) {
    while (!stop.stop_requested()) {
      if (service_->ApiLog().size() >= count) return fn(*service_);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
}

qrx::testing::ProgramRun World::Run(std::vector<std::string> args, TokenVia via,
                                    const std::string& base_url) {
  // Only the first Run records the baseline, so files Put before it count as already there, and
  // later runs are compared with the same snapshot.
  if (!recorded_) {
    before_ = Files();
    recorded_ = true;
  }
  std::vector<std::string> env{
      "QUARRIX_BASE_URL=" + (base_url.empty() ? service_->api_url() : base_url),
      "TMPDIR=" + dir_ + "/tmp"};
  // A sanitized build's settings reach the program too, so that a finding
  // there ends it the way the test run asked for.
  for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
    if (const char* v = std::getenv(name)) env.push_back(std::string(name) + "=" + v);
  }
  if (via == TokenVia::kFlag) {
    // The token flag goes ahead of the command's own arguments.
    args.insert(args.begin(), {"--api-token", kToken});
  } else {
    env.push_back(std::string("QUARRIX_API_TOKEN=") + kToken);
  }
  qrx::testing::RunSpec spec{std::move(args), std::move(env), std::nullopt, cwd()};
  spec.stderr_tty = stderr_tty;
#ifndef __SANITIZE_ADDRESS__
  // AddressSanitizer reserves far more address space than such a limit leaves room for.
  spec.address_space = address_space;
#endif
  auto run = qrx::testing::RunQrx(spec);
  // Once joined, the watcher's fn has either run in full or will never run.
  if (watcher_.joinable()) {
    watcher_.request_stop();
    watcher_.join();
  }
  return run;
}

std::map<std::string, std::string> World::Files() const {
  std::map<std::string, std::string> out;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(dir_, ec); it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    // On an error the walk stops and returns what it has gathered so far.
    if (ec) break;
    const fs::directory_entry& e = *it;
    std::string rel = fs::relative(e.path(), dir_).string();
    // A link is recorded by its target, not followed, so a new target shows as a change.
    if (e.is_symlink()) {
      out[rel] = "-> " + fs::read_symlink(e.path()).string();
    } else if (!e.is_directory()) {
      out[rel] = ReadAll(e.path());
    }
  }
  return out;
}

std::vector<std::string> World::Changes() const {
  std::vector<std::string> changes;
  std::map<std::string, std::string> now = Files();
  // Removals ("-") and changes ("~") come first and additions ("+") after, each group in path
  // order.
  for (const auto& [path, content] : before_) {
    auto it = now.find(path);
    if (it == now.end()) changes.push_back("-" + path);
    else if (it->second != content) changes.push_back("~" + path);
  }
  for (const auto& [path, content] : now) {
    if (!before_.contains(path)) changes.push_back("+" + path);
  }
  return changes;
}

std::vector<int> ProcessesInside(const std::string& dir) {
  std::vector<int> pids;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator("/proc", ec)) {
    std::string name = e.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code gone;
    std::string cwd = fs::read_symlink(e.path() / "cwd", gone).string();
    // Comparing with dir plus "/" keeps /tmp/x from matching /tmp/xy.
    if (!gone && (cwd == dir || cwd.starts_with(dir + "/"))) pids.push_back(std::stoi(name));
  }
  return pids;
}

bool DropFileOverridesForChildren() {
  if (geteuid() != 0) return true;  // permissions already apply
  // Dropping these from the bounding set keeps this process's own capabilities but stops a root
  // child from regaining them at exec, so file permissions hold for it. Returns false if any drop
  // fails.
  for (int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER}) {
    if (prctl(PR_CAPBSET_DROP, cap, 0, 0, 0) != 0) return false;
  }
  return true;
}

std::vector<std::string> TokenLeaks(World& world, const qrx::testing::ProgramRun& run) {
  std::vector<std::string> leaks;
  const std::string token = kToken;
  if (run.out.find(token) != std::string::npos) leaks.push_back("standard output");
  if (run.err.find(token) != std::string::npos) leaks.push_back("standard error");
  for (const auto& [path, content] : world.Files()) {
    if (path.find(token) != std::string::npos) leaks.push_back("file name " + path);
    if (content.find(token) != std::string::npos) leaks.push_back("file " + path);
  }
  for (const std::string& id : world.service().JobIds()) {
    auto stats = world.service().DownloadStats(id);
    if (!stats) continue;
    // Any archive request carrying authorization counts, both overall and separately for each
    // host.
    if (stats->authorized_requests != 0) leaks.push_back("archive requests of " + id);
    for (const auto& [host, tally] : sandbox::TallyByHost(*stats)) {
      if (tally.authorized != 0) leaks.push_back("archive requests of " + id + " on " + host);
    }
  }
  return leaks;
}

}  // namespace e2e
