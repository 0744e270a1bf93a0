// Opens any byte sequence as an archive and reads every entry to its end.
// Beyond the sanitizers' findings it traps when the reader asks its source
// for bytes outside the archive, which over HTTP would be a failed request.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "zip/archive.h"
#include "zip/memory_source.h"

namespace {

using quarrix::zip::Archive;
using quarrix::zip::MemorySource;

void ReadToEnd(Archive& archive, const std::string& name) {
  (void)archive.LocalHeaderOffset(name);
  auto r = archive.OpenEntry(name);
  if (!r) return;
  char buf[4096];
  for (;;) {
    auto n = (*r)->Read(buf);
    if (!n || *n == 0) break;
  }
  (void)(*r)->Close();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto src = std::make_shared<MemorySource>(
      std::string(reinterpret_cast<const char*>(data), size));
  auto archive = Archive::Open(src, src->size());
  if (archive) {
    for (const std::string& name : (*archive)->Names()) ReadToEnd(**archive, name);
    ReadToEnd(**archive, ".");
  }
  for (const MemorySource::Call& c : src->calls()) {
    if (c.off < 0 || c.len < 0 || c.end() > src->size()) __builtin_trap();
  }
  return 0;
}
