// Fixed-point arithmetic.
#pragma once

#include <cstdint>

#include "platform/runtime/types.h"

namespace orva::platform {

constexpr Selector kSelFixedRatio = 0x00100001;

// numerator / denominator as a signed 16.16 number, truncated toward zero; a zero denominator
// gives the largest value of the numerator's sign. Results beyond the 16.16 range saturate.
Fixed fixedRatio(int16_t numerator, int16_t denominator);

}  // namespace orva::platform
