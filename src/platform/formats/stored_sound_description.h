// The reverse of the host layout of sound descriptions (sound_descriptions.h): the entry that a
// movie's sample description table stores for a description in the host layout.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "platform/formats/format_types.h"

namespace orva::platform::formats {

// The fields big-endian, version 0 or 1 as the description says, followed by its extension atoms
// as they are. Result::badFormat for a description shorter than its version's fields or than the
// size it states, or of another version.
Result makeStoredSoundDescription(std::span<const uint8_t> hostDescription, std::vector<uint8_t>& stored);

}  // namespace orva::platform::formats
