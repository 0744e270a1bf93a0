// Writes the benchmark archives, each with a listing of its entries beside
// it:
//   many    20 stored entries of 15 MB, 300 MB in all
//   big     one 200 MB entry, deflated
//   link    a 2 MB deflated model behind 30 MB of terrain, for the runs
//           over a shaped link
//   six     6 deflated entries, 640 MB unpacked (a typical full export)
//   small   66,000 deflated entries of a few dozen bytes (one file per
//           building)
//   wide    1,000,000 stored entries of 10 bytes (a directory of 58 MB)
//   middle  the model of link between 30 MB of terrain and 250 MB of
//           buildings: an open-ended range for the model goes on far
//           beyond it
//
//   make_archive DIR [SET...]     without sets: many, big and link
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "zip/writer.h"

namespace {

// Bytes that deflate about 3:1, like real meshes: random words from a small
// alphabet of binary floats.
std::string Payload(size_t n, uint32_t seed) {
  std::string s(n, '\0');
  uint32_t x = seed * 2654435761u + 1;
  for (size_t i = 0; i < n; i += 4) {
    x = x * 1103515245u + 12345u;
    uint32_t word = (x >> 16) & 0x3FF;  // 1024 distinct words
    for (size_t k = 0; k < 4 && i + k < n; ++k) s[i + k] = static_cast<char>(word >> (8 * (k % 2)));
  }
  return s;
}

// Beside the archive, PATH.list: per entry its name, size, and the span of
// the archive it occupies (local header to end of data); and the line
// "directory OFFSET SIZE". The least that extraction can fetch follows.
bool Write(const std::string& path, const std::vector<quarrix::zip::FileSpec>& files) {
  quarrix::zip::ArchiveLayout layout;
  std::string bytes = quarrix::zip::WriteArchive(files, {}, &layout);
  std::ofstream out(path, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  std::ofstream list(path + ".list");
  for (size_t i = 0; i < files.size(); ++i) {
    const auto& e = layout.entries[i];
    list << files[i].name << " " << files[i].data.size() << " " << e.local_header << " "
         << e.data + e.data_size << "\n";
  }
  list << "directory " << layout.central_directory << " " << layout.central_directory_size << "\n";
  std::printf("%s: %zu bytes, %zu entries\n", path.c_str(), bytes.size(), files.size());
  return static_cast<bool>(out) && static_cast<bool>(list);
}

bool WriteSix(const std::string& dir) {
  std::vector<quarrix::zip::FileSpec> six;
  const size_t sizes[] = {160'000'000, 160'000'000, 120'000'000, 100'000'000, 60'000'000, 40'000'000};
  for (int i = 0; i < 6; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "model_%d.stl", i);
    six.push_back({name, Payload(sizes[i], static_cast<uint32_t>(100 + i)), 8});
  }
  return Write(dir + "/six.zip", six);
}

bool WriteSmall(const std::string& dir) {
  std::vector<quarrix::zip::FileSpec> small;
  for (int i = 0; i < 66'000; ++i) {
    char name[48];
    std::snprintf(name, sizeof name, "buildings/b%05d.stl", i);
    small.push_back({name, Payload(30 + static_cast<size_t>(i % 5) * 10, static_cast<uint32_t>(i)), 8});
  }
  return Write(dir + "/small.zip", small);
}

bool WriteWide(const std::string& dir) {
  std::vector<quarrix::zip::FileSpec> wide;
  wide.reserve(1'000'000);
  for (int i = 0; i < 1'000'000; ++i) {
    char name[48];
    std::snprintf(name, sizeof name, "t%07d.stl", i);
    wide.push_back({name, Payload(10, static_cast<uint32_t>(i)), 0});
  }
  return Write(dir + "/wide.zip", wide);
}

bool WriteMiddle(const std::string& dir) {
  std::vector<quarrix::zip::FileSpec> middle = {{"terrain.stl", Payload(30'000'000, 7), 0},
                                                {"model.stl", Payload(4'400'000, 8), 8},
                                                {"buildings.stl", Payload(250'000'000, 9), 0}};
  return Write(dir + "/middle.zip", middle);
}

bool WriteDefault(const std::string& dir) {
  std::vector<quarrix::zip::FileSpec> many;
  for (int i = 0; i < 20; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "part_%02d.stl", i);
    many.push_back({name, Payload(15'000'000, static_cast<uint32_t>(i)), 0});
  }
  if (!Write(dir + "/many.zip", many)) return false;
  many.clear();
  std::vector<quarrix::zip::FileSpec> big = {{"terrain.stl", Payload(200'000'000, 99), 8}};
  if (!Write(dir + "/big.zip", big)) return false;
  big.clear();
  std::vector<quarrix::zip::FileSpec> link = {{"terrain.stl", Payload(30'000'000, 7), 0},
                                              {"model.stl", Payload(4'400'000, 8), 8}};
  return Write(dir + "/link.zip", link);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: make_archive DIR [default|six|small|middle|wide...]\n");
    return 2;
  }
  std::string dir = argv[1];
  if (argc == 2) return WriteDefault(dir) ? 0 : 1;
  for (int i = 2; i < argc; ++i) {
    std::string set = argv[i];
    bool ok = set == "six"      ? WriteSix(dir)
              : set == "small"  ? WriteSmall(dir)
              : set == "middle" ? WriteMiddle(dir)
              : set == "wide"   ? WriteWide(dir)
                                : WriteDefault(dir);
    if (!ok) return 1;
  }
  return 0;
}
