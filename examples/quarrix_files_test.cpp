// The quarrix-files example run as a user runs it, against the sandbox
// service over loopback: what it prints, what it streams, and how it fails.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "quarrix/client.h"
#include "quarrix/export_config.h"
#include "sandbox/service.h"
#include "tests/support/files.h"
#include "zip/writer.h"

namespace {

// The only token the sandbox accepts; Env passes it unless a test gives another, and any other
// value makes the service answer 401.
const char kToken[] = "tok-files-7d2e";

// status stays -1 when fork or waitpid fails; otherwise it is the exit code, or 128 plus the
// signal number if the child was killed.
struct ProgramRun {
  std::string out, err;
  int status = -1;
};

std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Runs the example with exactly `env`; its streams go to files so that a
// large output cannot block it.
ProgramRun RunFiles(const std::vector<std::string>& args, const std::vector<std::string>& env,
             const std::string& dir) {
  // Both files sit in the test's own directory and are truncated on open, so each run replaces
  // what the previous run wrote.
  std::string out = dir + "/out", err = dir + "/err";
  pid_t pid = fork();
  if (pid == 0) {
    int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int in = open("/dev/null", O_RDONLY);
    // 127 in the child means a stream could not be opened, before anything was executed.
    if (o < 0 || e < 0 || in < 0) _exit(127);
    dup2(in, 0);
    dup2(o, 1);
    dup2(e, 2);
    std::vector<char*> argv{const_cast<char*>(QX_QUARRIX_FILES_BIN)};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    // The child's environment is exactly `env`: nothing from the test process's environment
    // reaches it.
    std::vector<char*> envp;
    for (const auto& v : env) envp.push_back(const_cast<char*>(v.c_str()));
    envp.push_back(nullptr);
    // execve returns only on failure, which then also ends in 127.
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  ProgramRun run;
  int ws = 0;
  if (pid > 0 && waitpid(pid, &ws, 0) == pid) {
    // A child killed by SIGKILL (9), for example, is recorded as 137.
    run.status = WIFEXITED(ws) ? WEXITSTATUS(ws) : 128 + WTERMSIG(ws);
  }
  run.out = Slurp(out);
  run.err = Slurp(err);
  return run;
}

using quarrix::testing::Noise;

class QuarrixFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sandbox::ServiceOptions opt;
    opt.token = kToken;
    // Jobs that the API creates never finish during a test.
    opt.done_after = std::chrono::hours(1);
    service_ = std::make_unique<sandbox::Service>(opt);
    ASSERT_TRUE(service_->Start());
    // mkdtemp rewrites the XXXXXX in place, so tmpl then holds the new directory's name.
    char tmpl[] = "/tmp/qx-files-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { std::system(("rm -rf " + dir_).c_str()); }

  std::vector<std::string> Env(const std::string& token = kToken) const {
    return {"QUARRIX_API_TOKEN=" + token, "QUARRIX_BASE_URL=" + service_->api_url()};
  }
  ProgramRun Files(std::vector<std::string> args) { return RunFiles(args, Env(), dir_); }

  // A finished job whose archive holds `files`, each listed.
  std::string AddJob(const std::vector<quarrix::zip::FileSpec>& files,
                     quarrix::zip::ArchiveLayout* layout = nullptr,
                     int flip_data_byte_of = -1) {
    std::string archive = quarrix::zip::WriteArchive(files, {}, layout);
    // A non-negative index needs `layout`, which WriteArchive fills; the low bit of that entry's
    // first data byte flips, so its bytes no longer match the checksum recorded for them.
    if (flip_data_byte_of >= 0) archive[layout->entries[flip_data_byte_of].data] ^= 0x01;
    std::map<std::string, int64_t> content;
    // Each name is listed with its unpacked size; std::map keeps the names sorted by byte.
    for (const auto& f : files) content[f.name] = static_cast<int64_t>(f.data.size());
    return service_->AddArchiveJob(std::move(archive), std::move(content));
  }

  std::unique_ptr<sandbox::Service> service_;
  std::string dir_;
};

TEST_F(QuarrixFilesTest, ListsTheFilesOfAFinishedJob) {
  std::string id = AddJob({{.name = "terrain.stl", .data = "solid t"},
                           {.name = "buildings/b1.stl", .data = "solid b"},
                           {.name = "README.txt", .data = "hi", .method = 0}});
  ProgramRun run = Files({id});
  EXPECT_EQ(run.status, 0) << run.err;
  // The program prints names in the map's order: 'R' (0x52) sorts before 'b' (0x62), and 'b'
  // before 't'.
  EXPECT_EQ(run.out, "README.txt\nbuildings/b1.stl\nterrain.stl\n");
  EXPECT_EQ(run.err, "");
}

TEST_F(QuarrixFilesTest, StreamsOneFileExactly) {
  // At 300 KiB the entry takes several of the example's 64 KiB reads.
  std::string big = Noise(300 * 1024);
  std::string id = AddJob({{.name = "a.stl", .data = "solid a\n"},
                           {.name = "models/big.bin", .data = big},
                           {.name = "z.txt", .data = "last"}});
  ProgramRun run = Files({id, "models/big.bin"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  // Comparing with == keeps a failure's message to the size instead of printing both 300 KiB
  // strings.
  EXPECT_TRUE(run.out == big) << "streamed " << run.out.size() << " bytes";

  ProgramRun small = Files({id, "z.txt"});
  EXPECT_EQ(small.status, 0) << small.err;
  EXPECT_EQ(small.out, "last");
}

TEST_F(QuarrixFilesTest, AFileTheJobDoesNotListFails) {
  std::string id = AddJob({{.name = "a.stl", .data = "solid a\n"}});
  ProgramRun run = Files({id, "b.stl"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_NE(run.err.find("b.stl not found"), std::string::npos) << run.err;
}

TEST_F(QuarrixFilesTest, ADamagedFileEndsInAnError) {
  quarrix::zip::ArchiveLayout layout;
  // Entry 0 is stored (method 0), so the flipped byte reaches the reader unchanged and only the
  // CRC check at the stream's end can catch it.
  std::string id = AddJob({{.name = "a.bin", .data = Noise(5000), .method = 0}}, &layout, 0);
  ProgramRun run = Files({id, "a.bin"});
  // Bytes may already have gone to standard output; only the status and the message are checked.
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("checksum error"), std::string::npos) << run.err;
}

TEST_F(QuarrixFilesTest, AJobStillRunningHasNoFiles) {
  // The job is created through the API, so done_after keeps it running for the whole test.
  auto client = quarrix::NewClient(nullptr, kToken);
  client->BaseUrl = *quarrix::Url::Parse(service_->api_url());
  quarrix::ExportConfig config;
  config.Center = quarrix::Cord{{13.4, 52.52}};
  config.Size = {100, 100};
  auto created = client->SimpleExport->CreateExport(quarrix::Context::Background(), config);
  ASSERT_TRUE(created) << created.error().message();

  ProgramRun run = Files({created->Id});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_NE(run.err.find("not done"), std::string::npos) << run.err;
}

TEST_F(QuarrixFilesTest, TheServiceRefusingTheTokenFails) {
  std::string id = AddJob({{.name = "a.stl", .data = "solid a\n"}});
  ProgramRun run = RunFiles({id}, Env("wrong"), dir_);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "");
  // The service's refusal reaches the user with its HTTP status in the message.
  EXPECT_NE(run.err.find("401"), std::string::npos) << run.err;
}

TEST_F(QuarrixFilesTest, UsageAndMissingTokenFailBeforeAnyRequest) {
  ProgramRun none = Files({});
  EXPECT_EQ(none.status, 1);
  EXPECT_NE(none.err.find("usage:"), std::string::npos);
  ProgramRun three = Files({"a", "b", "c"});
  EXPECT_EQ(three.status, 1);

  // Without a token, and with the usage errors above, an empty ApiLog shows that no request
  // reached the service.
  ProgramRun untokened = RunFiles({"abc"}, {"QUARRIX_BASE_URL=" + service_->api_url()}, dir_);
  EXPECT_EQ(untokened.status, 1);
  EXPECT_NE(untokened.err.find("QUARRIX_API_TOKEN"), std::string::npos);
  EXPECT_TRUE(service_->ApiLog().empty());
}

}  // namespace
