// Conversion of a double to an integer by truncation toward zero, defined for every double: a NaN
// gives 0 and a value beyond the integer's range gives the nearest end of the range (a plain cast
// would be undefined there, and host-supplied times and qualities can be anything).
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>

namespace orva {

template <typename Integer>
constexpr Integer truncateTo(double value) {
  static_assert(std::numeric_limits<Integer>::is_signed, "signed integers only");
  if (std::isnan(value)) return 0;
  constexpr double lowest = double(std::numeric_limits<Integer>::min());
  // The largest value is not exactly representable for 64-bit integers; compare against 2^bits.
  constexpr double beyondHighest = -lowest;
  if (value <= lowest) return std::numeric_limits<Integer>::min();
  if (value >= beyondHighest) return std::numeric_limits<Integer>::max();
  return Integer(value);
}

inline int32_t truncateToInt32(double value) { return truncateTo<int32_t>(value); }
inline int64_t truncateToInt64(double value) { return truncateTo<int64_t>(value); }

}  // namespace orva
