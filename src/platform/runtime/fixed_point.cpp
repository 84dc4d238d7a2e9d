/*
 * Divides two 16-bit integers into a saturated 16.16 number, working in 64 bits.
 */
#include "platform/runtime/fixed_point.h"

#include <limits>

#include "platform/runtime/operation.h"

namespace orva::platform {

Fixed fixedRatio(int16_t numerator, int16_t denominator) {
  if (operationRefusal(kSelFixedRatio)) return 0;
  if (denominator == 0) return numerator < 0 ? std::numeric_limits<Fixed>::min() : std::numeric_limits<Fixed>::max();
  const int64_t ratio = (int64_t(numerator) << 16) / denominator;
  // Reached by -32768 / -1: the quotient is 2^31, one more than a Fixed holds.
  if (ratio > std::numeric_limits<Fixed>::max()) return std::numeric_limits<Fixed>::max();
  if (ratio < std::numeric_limits<Fixed>::min()) return std::numeric_limits<Fixed>::min();
  return Fixed(ratio);
}

}  // namespace orva::platform
