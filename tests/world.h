// The world one whole-program run happens in: a fresh sandbox service, a
// directory of its own (the program's working directory and TMPDIR inside
// it) with files that exist before the run, and what can be checked after
// it: what changed on disk, whether any process is left inside, and where
// the API token went.
#ifndef QX_TESTS_WORLD_H_
#define QX_TESTS_WORLD_H_

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "qrx/run_program.h"
#include "sandbox/service.h"

namespace e2e {

// A token nobody could mistake for anything else, so that finding it
// anywhere is a leak.
inline constexpr char kToken[] = "qxtok-7Hq2Zp9WfK4mVb3N";

// The export most runs make: a small area, its files into out/.
inline const std::vector<std::string> kExport = {"export", "--center", "13.4,52.52", "--size",
                                                 "100,100", "--output", "out"};

// How the token reaches the program.
enum class TokenVia { kEnvironment, kFlag };

class World {
 public:
  World();
  ~World();  // stops the service, removes the directory
  World(const World&) = delete;
  World& operator=(const World&) = delete;

  sandbox::Service& service() { return *service_; }
  const std::string& dir() const { return dir_; }  // holds cwd/ and tmp/
  std::string cwd() const { return dir_ + "/cwd"; }

  // "{root}" replaced by the service's URL, "{api}" by its API base URL,
  // "{host}" by its host and port.
  std::string Expand(std::string text) const;

  // A file that exists before the run (its folders are made as needed),
  // path relative to cwd().
  void Put(const std::string& rel, const std::string& content);

  // Runs `fn` once the service has answered `count` API requests, on a
  // thread of its own, while the program runs (the program waits seconds
  // between its requests).
  void AfterApiRequests(size_t count, std::function<void(sandbox::Service&)> fn);

  // How the next runs see the world: standard error on a pseudo-terminal,
  // and a limit on the program's address space in bytes (0: none; ignored
  // under AddressSanitizer, which reserves terabytes of it).
  bool stderr_tty = false;
  long long address_space = 0;

  // Runs qrx in cwd() with only the token, the base URL, TMPDIR and the
  // sanitizers' settings in its environment (or the token as --api-token
  // before `args`). The first call records the files that exist, for
  // Changes().
  qrx::testing::ProgramRun Run(std::vector<std::string> args,
                               TokenVia via = TokenVia::kEnvironment,
                               const std::string& base_url = "");

  // Every non-directory entry below dir(), relative path to content (a
  // symbolic link as "-> target").
  std::map<std::string, std::string> Files() const;

  // What changed below dir() since the run began: "+path" for a new
  // entry, "-path" for a removed one, "~path" for a changed one.
  std::vector<std::string> Changes() const;

 private:
  std::unique_ptr<sandbox::Service> service_;
  std::string dir_;
  std::map<std::string, std::string> before_;
  bool recorded_ = false;
  std::jthread watcher_;
};

// Processes whose working directory lies below `dir`.
std::vector<int> ProcessesInside(const std::string& dir);

// Removes the rights that let root write anywhere (CAP_DAC_OVERRIDE and
// friends) from what this process's children can ever hold, so that a
// read-only folder is read-only to the program under test also when the
// tests run as root. This process keeps its own rights. Irreversible;
// false when the system refuses.
bool DropFileOverridesForChildren();

// Where the token appears: in the program's output, its error output, a
// file's name or content below the world's directory, or a request for a
// job's archive (on any host, redirects included). Empty when nowhere.
std::vector<std::string> TokenLeaks(World& world, const qrx::testing::ProgramRun& run);

}  // namespace e2e

#endif  // QX_TESTS_WORLD_H_
