// The sizes of the packets in a block of variable-size sound (AAC, ALAC, MP3, QCELP), kept by the
// media reading that fills the block and read by the sound converter that splits it. Keyed by the
// block's data pointer (a handle's data); an entry stays until the next block is remembered under
// that pointer or the pointer is forgotten (disposing of a handle forgets its data). Entries and
// their storage are reused, so steady reading allocates nothing once the largest block was seen.
// Safe to call from several threads.
#pragma once

#include <cstdint>
#include <span>

namespace orva::platform {

// Replaces what is remembered for blockData by sizes (copied).
void rememberPacketSizes(const void* blockData, std::span<const uint32_t> sizes);
// The sizes remembered for blockData; empty when none are. The span stays valid until sizes are
// remembered for, or forgotten of, the same blockData.
std::span<const uint32_t> packetSizesFor(const void* blockData);
void forgetPacketSizes(const void* blockData);

}  // namespace orva::platform
