#include "local/hidden_registry.h"

#include <fcntl.h>
#include <limits.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>

namespace quarrix::local {

// A slot is claimed (1) before its fields are written and shown (2) only
// once they are complete. Slots come in chunks that are never freed, linked
// so that a signal handler walks them without locking. Every field starts
// as zero bits, so that the first chunk takes no room in the library.
struct HiddenSlot {
  std::atomic<int> state{0};
  int dir_fd = 0;
  char name[NAME_MAX + 1] = {};
};

namespace {

constexpr int kChunkSlots = 1024;
struct SlotChunk {
  HiddenSlot slots[kChunkSlots];
  std::atomic<SlotChunk*> next{nullptr};
};
// Global: the signal handler that sweeps it can reach nothing else.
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

}  // namespace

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

}  // namespace quarrix::local
