#include "platform/sound/packet_sizes.h"

#include <deque>
#include <mutex>
#include <vector>

namespace orva::platform {
namespace {

struct Entry {
  const void* blockData = nullptr;  // null: free, its storage kept for the next block
  std::vector<uint32_t> sizes;
};

// A deque keeps every entry (and so every span handed out) in place while others are added.
struct Registry {
  std::mutex mutex;
  std::deque<Entry> entries;

  Entry* find(const void* blockData) {
    for (Entry& entry : entries)
      if (entry.blockData == blockData) return &entry;
    return nullptr;
  }
};

Registry& registry() {
  static Registry instance;
  return instance;
}

}  // namespace

void rememberPacketSizes(const void* blockData, std::span<const uint32_t> sizes) {
  if (blockData == nullptr) return;
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  Entry* entry = r.find(blockData);
  if (entry == nullptr) {
    // Prefer the free entry whose storage already holds enough.
    for (Entry& candidate : r.entries) {
      if (candidate.blockData != nullptr) continue;
      if (entry == nullptr || (entry->sizes.capacity() < sizes.size() &&
                               candidate.sizes.capacity() > entry->sizes.capacity()))
        entry = &candidate;
    }
    if (entry == nullptr) entry = &r.entries.emplace_back();
    entry->blockData = blockData;
  }
  entry->sizes.assign(sizes.begin(), sizes.end());
}

std::span<const uint32_t> packetSizesFor(const void* blockData) {
  if (blockData == nullptr) return {};
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  const Entry* entry = r.find(blockData);
  if (entry == nullptr) return {};
  return entry->sizes;
}

void forgetPacketSizes(const void* blockData) {
  if (blockData == nullptr) return;
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  if (Entry* entry = r.find(blockData)) {
    entry->blockData = nullptr;
    entry->sizes.clear();
  }
}

}  // namespace orva::platform
