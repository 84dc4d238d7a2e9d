// Palettes of indexed pictures: the colour table a sample description carries, the standard
// Macintosh colour tables its colour table ID can name instead, and the grey ramps of the grey
// depths. Entries are 0xAARRGGBB, as libavcodec's palettes hold them.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "platform/formats/format_types.h"

namespace orva::platform::formats {

using Palette = std::array<uint32_t, 256>;

// The standard Macintosh colour table for depth 1, 2, 4 or 8 (other depths: all black).
Palette defaultMacPalette(int depth);
// 2^depth greys from white (index 0) to black (the last index), depth 2, 4 or 8.
Palette greyRampPalette(int depth);

// Reads a colour table as it follows the colour table ID of a video sample description: seed
// (int32), flags (int16), size (int16, entries minus one), then per entry a value and red, green
// and blue as 16-bit numbers. Entries are taken in the order stored. On success, consumed is the
// table's byte count. Result::badFormat when the table is cut short or has more than 256 entries.
Result readColorTable(std::span<const uint8_t> bytes, Palette& palette, size_t& consumed);

}  // namespace orva::platform::formats
