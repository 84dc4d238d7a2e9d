/*
 * Reorders the data by bit-reversed index, then merges blocks of doubling length in place, using
 * the order and roots prepared by the constructor. The result is not scaled.
 */
#include "codecs/qdm2/fft.h"

#include <cmath>
#include <numbers>
#include <utility>

namespace orva::codecs::qdm2 {

Fft::Fft(size_t size) : size_(size), twiddles_(size / 2), reversed_(size) {
  int bits = 0;
  while ((size_t{1} << bits) < size_) ++bits;
  for (size_t i = 0; i < size_; ++i) {
    // Mirrors the index bits: for size 8, i = 1 (001) becomes 4 (100).
    uint32_t r = 0;
    for (int b = 0; b < bits; ++b)
      if (i & (size_t{1} << b)) r |= 1u << (bits - 1 - b);
    reversed_[i] = r;
  }
  for (size_t k = 0; k < size_ / 2; ++k) {
    const double a = -2.0 * std::numbers::pi * static_cast<double>(k) / static_cast<double>(size_);
    twiddles_[k] = {static_cast<float>(std::cos(a)), static_cast<float>(std::sin(a))};
  }
}

void Fft::forward(std::span<std::complex<float>> data) const {
  // Swapping only towards a higher index keeps a pair from being swapped back.
  for (size_t i = 0; i < size_; ++i)
    if (reversed_[i] > i) std::swap(data[i], data[reversed_[i]]);
  for (size_t len = 2; len <= size_; len <<= 1) {
    const size_t half = len / 2;
    // One root table serves each stage: size 8 with len 4 uses entries 0 and 2.
    const size_t step = size_ / len;
    for (size_t start = 0; start < size_; start += len)
      for (size_t k = 0; k < half; ++k) {
        const std::complex<float> t = twiddles_[k * step] * data[start + k + half];
        data[start + k + half] = data[start + k] - t;
        data[start + k] += t;
      }
  }
}

}  // namespace orva::codecs::qdm2
