#include "local/hidden_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>

namespace quarrix::local {

// A slot is claimed (1) before its fields are written and shown (2) only
// once they are complete. Slots come in chunks that are never freed, linked
// so that a signal handler walks them without locking.
struct HiddenSlot {
  std::atomic<int> state{0};
  int dir_fd = -1;
  char name[32] = {};
};

namespace {

constexpr int kChunkSlots = 1024;
struct SlotChunk {
  HiddenSlot slots[kChunkSlots];
  std::atomic<SlotChunk*> next{nullptr};
};
SlotChunk g_first_chunk;

HiddenSlot* Claim(SlotChunk& chunk) {
  for (auto& slot : chunk.slots) {
    int expected = 0;
    if (slot.state.load(std::memory_order_relaxed) != 0) continue;
    if (slot.state.compare_exchange_strong(expected, 1)) return &slot;
  }
  return nullptr;
}

// The chunk after `chunk`, added if there is none.
SlotChunk* NextChunk(SlotChunk& chunk) {
  SlotChunk* next = chunk.next.load(std::memory_order_acquire);
  if (next != nullptr) return next;
  auto* fresh = new SlotChunk;
  if (chunk.next.compare_exchange_strong(next, fresh, std::memory_order_acq_rel)) return fresh;
  delete fresh;  // another thread added one first
  return next;
}

bool IsHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

}  // namespace

std::string HiddenName(uint32_t n) {
  char name[32];
  std::snprintf(name, sizeof name, ".qrx-%08x.tmp", static_cast<unsigned>(n));
  return name;
}

bool IsHiddenName(const char* name) {
  if (std::strlen(name) != 17 || std::strncmp(name, ".qrx-", 5) != 0 || std::strcmp(name + 13, ".tmp") != 0) {
    return false;
  }
  for (int i = 5; i < 13; ++i) {
    if (!IsHex(name[i])) return false;
  }
  return true;
}

HiddenSlot* RegisterHidden(int dir_fd, const std::string& name) {
  for (SlotChunk* chunk = &g_first_chunk;; chunk = NextChunk(*chunk)) {
    HiddenSlot* slot = Claim(*chunk);
    if (slot == nullptr) continue;
    slot->dir_fd = dir_fd;
    std::snprintf(slot->name, sizeof slot->name, "%s", name.c_str());
    slot->state.store(2, std::memory_order_release);
    return slot;
  }
}

void UnregisterHidden(HiddenSlot* slot) noexcept {
  if (slot != nullptr) slot->state.store(0, std::memory_order_release);
}

void RemoveHiddenFiles() noexcept {
  for (SlotChunk* chunk = &g_first_chunk; chunk != nullptr; chunk = chunk->next.load(std::memory_order_acquire)) {
    for (auto& slot : chunk->slots) {
      if (slot.state.load(std::memory_order_acquire) == 2) unlinkat(slot.dir_fd, slot.name, 0);
    }
  }
}

void RemoveLeftovers(int dir_fd) {
  // A descriptor of its own: reading the folder moves the offset.
  int fd = openat(dir_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  DIR* d = fdopendir(fd);
  if (d == nullptr) {
    close(fd);
    return;
  }
  while (dirent* e = readdir(d)) {
    if (!IsHiddenName(e->d_name)) continue;
    struct stat st;
    if (fstatat(dir_fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode)) {
      unlinkat(dir_fd, e->d_name, 0);
    }
  }
  closedir(d);
}

}  // namespace quarrix::local
