// Small file helpers for the tests of downloads: payloads, a scratch
// directory, and what a test finds on disk afterwards.
#ifndef QX_TESTS_SUPPORT_FILES_H_
#define QX_TESTS_SUPPORT_FILES_H_

#include <dirent.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace quarrix::testing {

// `n` letters that do not repeat soon, different for each seed.
inline std::string Text(size_t n, char seed) {
  std::string s(n, ' ');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + (seed + i * 7 + i / 13) % 26);
  return s;
}

// `n` bytes that deflate does not shrink much, the same on every call with
// the same seed.
inline std::string Noise(size_t n, uint32_t seed = 0) {
  std::string s(n, '\0');
  uint32_t x = 2463534242u + seed * 2654435761u;
  if (x == 0) x = 1;  // xorshift stays at zero
  for (auto& c : s) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    c = static_cast<char>(x);
  }
  return s;
}

// A fresh directory below /tmp, removed with all it holds when the object
// goes, an assertion that ends a test early included.
class ScratchDir {
 public:
  explicit ScratchDir(const std::string& prefix = "qx-test") {
    std::string tmpl = "/tmp/" + prefix + "-XXXXXX";
    if (mkdtemp(tmpl.data()) != nullptr) path_ = tmpl;
  }
  ~ScratchDir() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  // Empty when the directory could not be made.
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

inline std::string ReadFileText(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// Every path below `dir`, relative to it, sorted; directories end in "/".
inline std::vector<std::string> Tree(const std::string& dir, const std::string& prefix = "") {
  std::vector<std::string> out;
  DIR* d = opendir((dir + "/" + prefix).c_str());
  if (!d) return out;
  while (dirent* e = readdir(d)) {
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    std::string rel = prefix + name;
    struct stat st;
    lstat((dir + "/" + rel).c_str(), &st);
    if (S_ISDIR(st.st_mode)) {
      out.push_back(rel + "/");
      for (auto& sub : Tree(dir, rel + "/")) out.push_back(sub);
    } else {
      out.push_back(rel);
    }
  }
  closedir(d);
  std::sort(out.begin(), out.end());
  return out;
}

// The descriptors this process has open.
inline long OpenDescriptorCount() {
  std::filesystem::directory_iterator it("/proc/self/fd");
  return std::distance(it, std::filesystem::directory_iterator());
}

// Every file below `dir` (temporary ones included), relative to it, sorted.
inline std::vector<std::string> FilesBelow(const std::string& dir) {
  std::vector<std::string> out;
  for (auto& p : Tree(dir)) {
    if (!p.ends_with('/')) out.push_back(std::move(p));
  }
  return out;
}

}  // namespace quarrix::testing

#endif  // QX_TESTS_SUPPORT_FILES_H_
