// Small file helpers for the tests of downloads: payloads and what a test
// finds on disk afterwards.
#ifndef QX_TESTS_SUPPORT_FILES_H_
#define QX_TESTS_SUPPORT_FILES_H_

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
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

// `n` bytes that deflate does not shrink much, the same on every call.
inline std::string Noise(size_t n) {
  std::string s(n, '\0');
  uint32_t x = 2463534242u;
  for (auto& c : s) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    c = static_cast<char>(x);
  }
  return s;
}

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
