// Turning blue-green-red pixels into red-green-blue ones.
#pragma once

#include <cstddef>
#include <cstdint>

namespace orva::decoder {

// Writes pixels 3-byte pixels from `from` to `to` with their first and third bytes exchanged.
// The two ranges do not overlap.
void swapRedAndBlue(const uint8_t* from, uint8_t* to, size_t pixels);

}  // namespace orva::decoder
