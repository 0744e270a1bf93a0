#include "local/file_batch.h"

#include <grp.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <functional>
#include <limits>

#include <gtest/gtest.h>

#include "local/hidden_registry.h"
#include "local/posix_file_system.h"
#include "local/recording_file_system.h"
#include "tests/support/files.h"

namespace quarrix::local {
namespace {

using quarrix::testing::FilesBelow;
using quarrix::testing::OpenDescriptorCount;
using quarrix::testing::ReadFileText;
using quarrix::testing::ScratchDir;
using testing::RecordingFileSystem;
using Lines = std::vector<std::string>;

class FileBatchTest : public ::testing::Test {
 protected:
  // Writes `content` for `rel` and adds it to `batch`; the outcome of Add.
  Status Put(FileBatch& batch, const std::string& rel, const std::string& content) {
    QUARRIX_ASSIGN_OR_RETURN(auto f, batch.Start(path(rel)));
    QUARRIX_RETURN_IF_ERROR(f->Append(content));
    return batch.Add(rel, std::move(f), static_cast<int64_t>(content.size()));
  }
  std::string path(const std::string& rel) const { return dir_.path() + "/" + rel; }
  // That `outcome` is `error` ("{dir}" for `dir`; success where empty), and
  // that `named` are the files below `dir`, each holding its name twice.
  static void ExpectEnd(const Status& outcome, std::string error, const std::string& dir, const Lines& named) {
    if (error.empty()) {
      EXPECT_TRUE(outcome);
    } else {
      ASSERT_FALSE(outcome);
      error.replace(error.find("{dir}"), 5, dir);
      EXPECT_EQ(outcome.error().message(), error);
    }
    EXPECT_EQ(FilesBelow(dir), named);
    for (const auto& rel : named) EXPECT_EQ(ReadFileText(dir + "/" + rel), rel + rel);
  }
  static Error Wrap(std::string_view name, const Error& cause) {
    return Error::Wrap("could not download file " + std::string(name) + ": " + cause.message(), cause);
  }

  ScratchDir dir_{"qx-batch"};
  std::unique_ptr<FileSystem> real_ = NewPosixFileSystem();
  RecordingFileSystem fs_{*real_, dir_.path()};
};

// The order that keeps a final name from ever naming an incomplete file,
// power loss included: writes, one flush, names, then the directories.
TEST_F(FileBatchTest, WritesThenOneFlushThenNamesThenDirectories) {
  BatchLimits limits;
  limits.files = 3;
  limits.sync_each_up_to = 1;
  FileBatch batch(fs_, Wrap, limits);
  ASSERT_TRUE(Put(batch, "a", "1"));
  ASSERT_TRUE(Put(batch, "sub/b", "22"));
  EXPECT_EQ(FilesBelow(dir_.path()), Lines{});  // nothing named yet
  ASSERT_TRUE(Put(batch, "c", "333"));           // the batch is full
  EXPECT_EQ(FilesBelow(dir_.path()), (Lines{"a", "c", "sub/b"}));
  ASSERT_TRUE(Put(batch, "d", "4444"));
  ASSERT_TRUE(batch.Publish());
  EXPECT_EQ(fs_.Log(), (Lines{
                           "create a", "write a", "writeback a",
                           "mkdir sub", "create sub/b", "write sub/b", "writeback sub/b",
                           "create c", "write c", "writeback c",
                           "datasync a sub/b c",
                           "link a", "link sub/b", "link c",
                           // A batch of one is flushed by itself; the
                           // folders once, before success is reported.
                           "create d", "write d", "writeback d",
                           "datasync d", "link d", "syncdir .", "syncdir sub",
                       }));
  for (auto [rel, content] : {std::pair{"a", "1"}, {"sub/b", "22"}, {"c", "333"}, {"d", "4444"}}) {
    EXPECT_EQ(ReadFileText(path(rel)), content) << rel;
  }
  fs_.ClearLog();
  ASSERT_TRUE(batch.Publish());  // nothing left: nothing to flush
  EXPECT_EQ(fs_.Log(), Lines{});
}

TEST_F(FileBatchTest, BytesBoundABatchToo) {
  BatchLimits limits;
  limits.bytes = 10;
  FileBatch batch(fs_, Wrap, limits);
  ASSERT_TRUE(Put(batch, "a", "12345"));
  EXPECT_EQ(FilesBelow(dir_.path()), Lines{});
  ASSERT_TRUE(Put(batch, "b", "67890"));
  EXPECT_EQ(FilesBelow(dir_.path()), (Lines{"a", "b"}));
}

// Whatever fails, the files complete before it end up named and intact,
// and nothing else is left: no part of a file, no hidden file.
TEST_F(FileBatchTest, FailuresKeepTheCompleteFilesAndNothingElse) {
  struct Case {
    std::string name;
    std::string fail;   // the log line that fails
    int err;
    std::string error;  // "{dir}" expands to the scratch folder
    Lines named;        // what is there afterwards
  };
  const std::vector<Case> cases = {
      // The disk fills while c is written: a and b are named, c is not.
      {"disk full", "write c", ENOSPC, "write {dir}/c: no space left on device", {"a", "b"}},
      // Another writer took b's name meanwhile: a stays, c is not named
      // (it would have come after b), b's name keeps the other's file.
      {"name taken", "link b", EEXIST, "could not download file b: file {dir}/b already exists",
       {"a"}},
      // The flush failed: nothing of the batch may be named.
      {"flush failed", "datasync a b c", EIO, "sync {dir}/a: input/output error", {}},
      {"directory flush failed", "syncdir .", EIO, "sync {dir}: input/output error", {"a", "b", "c"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir("qx-batch");
    RecordingFileSystem fs(*real_, dir.path());
    fs.FailOn(c.fail, c.err);
    Status outcome = Ok();
    {
      BatchLimits limits;
      limits.sync_each_up_to = 1;
      FileBatch batch(fs, Wrap, limits);
      for (std::string rel : {"a", "b", "c"}) {
        auto f = batch.Start(dir.path() + "/" + rel);
        ASSERT_TRUE(f);
        outcome = (*f)->Append(rel + rel);
        if (!outcome) break;
        ASSERT_TRUE(batch.Add(rel, std::move(*f), 2));
      }
      // What the download does on every way out: the open batch is
      // published, the failure that stopped the copy is reported unless
      // publishing failed first.
      Status published = batch.Publish();
      if (!published) outcome = published;
    }
    ExpectEnd(outcome, c.error, dir.path(), c.named);
    auto log = fs.Log();
    auto first_link = std::find_if(log.begin(), log.end(), [](auto& l) { return l.starts_with("link"); });
    auto flush = std::find_if(log.begin(), log.end(), [](auto& l) { return l.starts_with("datasync"); });
    if (first_link != log.end()) {
      EXPECT_LT(flush, first_link);
    }
  }
}

// Batches named behind, each on a thread of its own while the next one is
// written, end as those named in turn: whichever batch a failure strikes,
// and on whichever side, the files before it are named and intact, none
// after it, and no file is named before its flush.
TEST_F(FileBatchTest, BatchesNamedBehindEndAsThoseNamedInTurn) {
  struct Case {
    std::string name;
    std::string fail;  // the log line that fails, if any
    int err;
    std::string error;  // "{dir}" expands to the scratch folder
    Lines named;
  };
  const Lines all = {"a", "b", "c", "sub/d", "sub/e"};  // batches: a b, c sub/d, sub/e
  const std::vector<Case> cases = {
      {"no failure", "", 0, "", all},
      {"name taken behind", "link b", EEXIST, "could not download file b: file {dir}/b already exists", {"a"}},
      {"flush failed behind", "datasync c sub/d", EIO, "sync {dir}/c: input/output error", {"a", "b"}},
      {"disk full while a batch is named behind", "write sub/d", ENOSPC,
       "write {dir}/sub/d: no space left on device", {"a", "b", "c"}},
      {"name taken in the last batch", "link sub/e", EEXIST,
       "could not download file sub/e: file {dir}/sub/e already exists", {"a", "b", "c", "sub/d"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir("qx-batch");
    RecordingFileSystem fs(*real_, dir.path());
    if (!c.fail.empty()) fs.FailOn(c.fail, c.err);
    Status outcome = Ok();
    {
      BatchLimits limits;
      limits.files = 2;
      limits.sync_each_up_to = 1;
      limits.name_behind = true;
      FileBatch batch(fs, Wrap, limits);
      for (const std::string& rel : all) {
        auto f = batch.Start(dir.path() + "/" + rel);
        ASSERT_TRUE(f);
        outcome = (*f)->Append(rel + rel);
        if (outcome) outcome = batch.Add(rel, std::move(*f), 2);
        if (!outcome) break;
      }
      Status published = batch.Publish();
      if (!published) outcome = published;
    }
    ExpectEnd(outcome, c.error, dir.path(), c.named);
    // Each name after its file's flush; the folders after every name.
    Lines flushed;
    bool folders = false;
    for (const auto& line : fs.Log()) {
      if (line.starts_with("datasync ")) {
        for (size_t at = 9, end; at < line.size(); at = end + 1) {
          end = std::min(line.find(' ', at), line.size());
          flushed.push_back(line.substr(at, end - at));
        }
      } else if (line.starts_with("link ")) {
        EXPECT_NE(std::find(flushed.begin(), flushed.end(), line.substr(5)), flushed.end()) << line;
        EXPECT_FALSE(folders) << line;
      } else if (line.starts_with("syncdir ")) {
        folders = true;
      }
    }
  }
}

TEST_F(FileBatchTest, ATakenTargetIsRefusedBeforeAnythingIsWritten) {
  { std::ofstream(path("taken")) << "mine"; }
  FileBatch batch(fs_, Wrap);
  auto f = batch.Start(path("taken"));
  ASSERT_FALSE(f);
  EXPECT_EQ(f.error().message(), "file " + path("taken") + " already exists");
  EXPECT_EQ(fs_.Log(), Lines{});
  EXPECT_EQ(ReadFileText(path("taken")), "mine");
}

// A name another program took is refused wherever it is: before anything
// is written in a folder that was there; when the file is named in a
// folder the batch made, where nothing but another program's file or the
// batch's own can be in the way. Either way with the same error, the
// earlier files named and the other's file untouched.
TEST_F(FileBatchTest, ATakenNameIsRefusedInAFolderOfAnyOrigin) {
  struct Case {
    std::string name;
    std::string folder;  // where the files go, below the scratch folder
    std::string first;   // a file put there before the taken name
    bool there_before;   // the folder exists before the batch
    bool refused_at_start;
  };
  const std::vector<Case> cases = {
      {"folder made for files", "new", "new/a", false, false},
      {"folder that was there", "old", "old/a", true, true},
      {"folder made, and below it", "deep/er", "deep/er/a", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.there_before) {
      ASSERT_EQ(mkdir(path(c.folder).c_str(), 0755), 0);
    }
    Status outcome = Ok();
    {
      FileBatch batch(*real_, dir_.path(), Wrap);
      ASSERT_TRUE(Put(batch, c.first, "1"));
      { std::ofstream(path(c.folder + "/b")) << "theirs"; }
      auto f = batch.Start(path(c.folder + "/b"));
      EXPECT_EQ(f.has_value(), !c.refused_at_start);
      if (f) {
        ASSERT_TRUE((*f)->Append("22"));
        ASSERT_TRUE(batch.Add(c.folder + "/b", std::move(*f), 2));
        ASSERT_TRUE(Put(batch, c.folder + "/c", "333"));
        outcome = batch.Publish();
      } else {
        outcome = Fail(f.error());
        ASSERT_TRUE(batch.Publish());
      }
    }
    ASSERT_FALSE(outcome);
    std::string taken = "file " + path(c.folder + "/b") + " already exists";
    EXPECT_EQ(outcome.error().message(), c.refused_at_start ? taken : "could not download file " + c.folder + "/b: " + taken);
    EXPECT_EQ(ReadFileText(path(c.first)), "1");
    EXPECT_EQ(ReadFileText(path(c.folder + "/b")), "theirs");
    EXPECT_FALSE(std::ifstream(path(c.folder + "/c")).good());
  }
}

// The output tree is opened once: a folder swapped for a symbolic link
// after that changes nothing, and a link below the folder the user named is
// never followed, while that folder itself may be one.
TEST_F(FileBatchTest, TheTreeIsHeldAndNoLinkBelowItIsFollowed) {
  std::string out = path("out"), outside = path("outside");
  ASSERT_EQ(mkdir(outside.c_str(), 0755), 0);
  {
    FileBatch batch(*real_, out, Wrap);
    ASSERT_TRUE(Put(batch, "out/job/a", "1"));
    // The job folder moves away and a link to elsewhere takes its place.
    ASSERT_EQ(rename((out + "/job").c_str(), (out + "/moved").c_str()), 0);
    ASSERT_EQ(symlink(outside.c_str(), (out + "/job").c_str()), 0);
    ASSERT_TRUE(Put(batch, "out/job/b", "22"));
    ASSERT_TRUE(Put(batch, "out/job/sub/c", "333"));
    ASSERT_TRUE(batch.Publish());
  }
  EXPECT_EQ(FilesBelow(outside), Lines{});
  EXPECT_EQ(FilesBelow(out + "/moved"), (Lines{"a", "b", "sub/c"}));

  // A run that finds the link there from the start fails, naming it.
  {
    FileBatch batch(*real_, out, Wrap);
    auto f = batch.Start(out + "/job/d");
    ASSERT_FALSE(f);
    EXPECT_TRUE(f.error().message() == "open " + out + "/job: too many levels of symbolic links" ||
                f.error().message() == "mkdir " + out + "/job: not a directory")
        << f.error().message();
    ASSERT_TRUE(batch.Publish());
  }
  EXPECT_EQ(FilesBelow(outside), Lines{});

  // The folder the user names may be a link.
  std::string named = path("named");
  ASSERT_EQ(symlink(outside.c_str(), named.c_str()), 0);
  {
    FileBatch batch(*real_, named, Wrap);
    ASSERT_TRUE(Put(batch, "named/job/e", "4444"));
    ASSERT_TRUE(batch.Publish());
  }
  EXPECT_EQ(ReadFileText(outside + "/job/e"), "4444");
}

// The hidden-name way: a signal handler's sweep removes every hidden file
// of an open batch, however many; what a run killed outright left behind
// goes with the next run that makes files in that folder, while the files
// of a run still at work there stay, and so do names of another form (the
// default prefix's included).
TEST_F(FileBatchTest, HiddenFilesNeverOutliveTheirRun) {
  auto hidden = NewPosixFileSystem({.unnamed = false, .hidden_prefix = ".qrx-"});
  BatchLimits limits;
  limits.files = 4096;
  std::string job = path("job");
  {
    FileBatch batch(*hidden, dir_.path(), Wrap, limits);
    for (int i = 0; i < 2100; ++i) ASSERT_TRUE(Put(batch, "job/f" + std::to_string(i), "x"));
    EXPECT_EQ(FilesBelow(job).size(), 2100u);
    RemoveHiddenFiles();  // what the handler of a second interrupt does
    EXPECT_EQ(FilesBelow(job), Lines{});
  }

  // A run killed in the middle of a batch.
  pid_t pid = fork();
  if (pid == 0) {
    FileBatch batch(*hidden, dir_.path(), Wrap, limits);
    for (int i = 0; i < 3; ++i) (void)Put(batch, "job/k" + std::to_string(i), "x");
    raise(SIGKILL);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFSIGNALED(status));
  ASSERT_EQ(FilesBelow(job).size(), 3u);
  for (std::string user : {".qrx-notmine.tmp", ".quarrix-0123abcd.tmp", ".qrx-0123abcd.tmp.x"}) {
    std::ofstream(job + "/" + user) << "user's";  // not of the form ours take
  }

  // The next run removes them as it starts its first file there.
  FileBatch busy(*hidden, dir_.path(), Wrap, limits);
  auto pending = busy.Start(path("job/busy"));
  ASSERT_TRUE(pending);
  ASSERT_TRUE((*pending)->Append("busy"));
  EXPECT_EQ(FilesBelow(job).size(), 4u);  // the user's files and the one being written
  // One more run starts while that one is still at work: it sweeps nothing.
  {
    FileBatch next(*hidden, dir_.path(), Wrap, limits);
    ASSERT_TRUE(Put(next, "job/n", "n"));
    ASSERT_TRUE(next.Publish());
  }
  ASSERT_TRUE(busy.Add("job/busy", std::move(*pending), 4));
  ASSERT_TRUE(busy.Publish());
  EXPECT_EQ(FilesBelow(job), (Lines{".qrx-0123abcd.tmp.x", ".qrx-notmine.tmp", ".quarrix-0123abcd.tmp", "busy", "n"}));
  EXPECT_EQ(ReadFileText(job + "/busy"), "busy");
}

// Runs `work` as the unprivileged user nobody in a child process; its
// outcome: "" for success, else the error.
std::string AsNobody(const std::function<Status()>& work) {
  int fds[2];
  if (pipe(fds) != 0) return "pipe failed";
  pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    std::string out = "could not become nobody";
    if (setgroups(0, nullptr) == 0 && setgid(65534) == 0 && setuid(65534) == 0) {
      Status st = work();
      out = st ? "" : st.error().message();
    }
    (void)!write(fds[1], out.data(), out.size());
    _exit(0);
  }
  close(fds[1]);
  std::string out;
  char buf[512];
  for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) out.append(buf, static_cast<size_t>(n));
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  return out;
}

// A drop-box: a folder its users may write and search but not read. Every
// file is named there and the run succeeds, whether the batch is flushed
// file by file or at once, written without a name or under a hidden one,
// in the folder itself or in one made below it.
TEST(DropBoxTest, PublishesWhereverFilesCanBeNamed) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to become nobody";
  struct Case {
    std::string name;
    bool unnamed;
    int files;
    std::string sub;  // "" for the folder itself
  };
  const std::vector<Case> cases = {
      {"one, unnamed", true, 1, ""},
      {"many, unnamed", true, 12, ""},
      {"many, hidden", false, 12, ""},
      {"many, unnamed, in a new folder", true, 12, "job/"},
      {"many, hidden, in a new folder", false, 12, "job/"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir scratch("qx-dropbox");
    ASSERT_EQ(chmod(scratch.path().c_str(), 0755), 0);
    std::string box = scratch.path() + "/wo";
    ASSERT_EQ(mkdir(box.c_str(), 0733), 0);
    ASSERT_EQ(chmod(box.c_str(), 0733), 0);
    std::string error = AsNobody([&]() -> Status {
      auto fs = NewPosixFileSystem({.unnamed = c.unnamed});
      FileBatch batch(*fs, box);
      for (int i = 0; i < c.files; ++i) {
        std::string rel = c.sub + "f" + std::to_string(i);
        QUARRIX_ASSIGN_OR_RETURN(auto f, batch.Start(box + "/" + rel));
        QUARRIX_RETURN_IF_ERROR(f->Append(rel));
        QUARRIX_RETURN_IF_ERROR(batch.Add(rel, std::move(f), 2));
      }
      return batch.Publish();
    });
    EXPECT_EQ(error, "");
    auto named = FilesBelow(box);
    ASSERT_EQ(named.size(), static_cast<size_t>(c.files));
    for (int i = 0; i < c.files; ++i) {
      std::string rel = c.sub + "f" + std::to_string(i);
      EXPECT_EQ(ReadFileText(box + "/" + rel), rel);
    }
  }
}

// In a batch of many files, flushed together on the real file system, a
// name another writer took after the files were written stops the naming
// there: the earlier files keep their names, the later ones are discarded,
// and no descriptor of the batch stays open.
TEST_F(FileBatchTest, ANameTakenAmidManyStopsTheNamingThere) {
  struct Case {
    int files, taken;
  };
  {
    // The file system's own descriptors (its ring) are made on first use.
    FileBatch batch(*real_, Wrap);
    for (std::string rel : {"a", "b", "c", "d", "e", "f", "g", "h"}) ASSERT_TRUE(Put(batch, rel, rel));
    ASSERT_TRUE(batch.Publish());
  }
  const long open_before = OpenDescriptorCount();
  for (const Case& c : std::vector<Case>{{40, 17}, {300, 0}, {300, 299}}) {
    SCOPED_TRACE(std::to_string(c.files) + " files, taken " + std::to_string(c.taken));
    ScratchDir dir("qx-batch");
    auto rel = [](int i) {
      char name[16];
      std::snprintf(name, sizeof name, "f%03d", i);
      return std::string(name);
    };
    Status outcome = Ok();
    {
      FileBatch batch(*real_, Wrap);
      for (int i = 0; i < c.files; ++i) {
        auto f = batch.Start(dir.path() + "/" + rel(i));
        ASSERT_TRUE(f);
        ASSERT_TRUE((*f)->Append(rel(i)));
        ASSERT_TRUE(batch.Add(rel(i), std::move(*f), 4));
      }
      { std::ofstream(dir.path() + "/" + rel(c.taken)) << "theirs"; }
      outcome = batch.Publish();
    }
    EXPECT_EQ(OpenDescriptorCount(), open_before);
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().message(), "could not download file " + rel(c.taken) + ": file " + dir.path() + "/" +
                                             rel(c.taken) + " already exists");
    Lines named;
    for (int i = 0; i <= c.taken; ++i) named.push_back(rel(i));
    EXPECT_EQ(FilesBelow(dir.path()), named);
    for (int i = 0; i < c.taken; ++i) EXPECT_EQ(ReadFileText(dir.path() + "/" + rel(i)), rel(i));
    EXPECT_EQ(ReadFileText(dir.path() + "/" + rel(c.taken)), "theirs");
  }
}

// Two batches, one being named while the next is written, hold no more
// files open than the process's descriptor limit leaves room for (two
// descriptors a file, 64 kept for the rest), as the file system handed in
// reports it; the real one reads RLIMIT_NOFILE.
TEST_F(FileBatchTest, DescriptorsBoundTheFilesOfTwoBatches) {
  fs_.SetOpenFileLimit(64 + 4 * 5);
  {
    FileBatch batch(fs_, Wrap);
    for (std::string rel : {"a", "b", "c", "d", "e", "f"}) ASSERT_TRUE(Put(batch, rel, rel));
    ASSERT_TRUE(batch.Publish());
  }
  Lines flushes;
  for (const auto& line : fs_.Log()) {
    if (line.starts_with("datasync")) flushes.push_back(line);
  }
  EXPECT_EQ(flushes, (Lines{"datasync a b c d e", "datasync f"}));
  EXPECT_EQ(FilesBelow(dir_.path()), (Lines{"a", "b", "c", "d", "e", "f"}));
  EXPECT_EQ(BatchLimitsFor(10).files, 1u);
  EXPECT_EQ(BatchLimitsFor(std::numeric_limits<int64_t>::max()).files, BatchLimits{}.files);
  EXPECT_TRUE(BatchLimitsFor(10).name_behind);

  rlimit old{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &old), 0);
  rlimit low = old;
  low.rlim_cur = 256;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
  int64_t limit = real_->OpenFileLimit();
  setrlimit(RLIMIT_NOFILE, &old);
  EXPECT_EQ(limit, 256);
  EXPECT_EQ(BatchLimitsFor(limit).files, 48u);
}

}  // namespace
}  // namespace quarrix::local
