#include "codecs/qdm2/filterbank.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace orva::codecs::qdm2 {

AnalysisFilterbank::AnalysisFilterbank() {
  const std::array<double, 512>& d = isoWindow();
  for (int m = 0; m < 256; ++m) {
    // The analysis window C is D / 32; the stuffing doubles each kept sample.
    window_[static_cast<size_t>(m)] = static_cast<float>(d[static_cast<size_t>(2 * m + 1)] / 32.0 * 2.0);
  }
  for (int k = 0; k < kBands; ++k)
    for (int n = 0; n < 32; ++n) {
      const int i = 2 * n + 1;
      matrix_[static_cast<size_t>(k)][static_cast<size_t>(n)] =
          static_cast<float>(std::cos((2 * k + 1) * (i - 16) * std::numbers::pi / 64.0));
    }
  reset();
}

void AnalysisFilterbank::reset() { buffer_.fill(0.0f); }

void AnalysisFilterbank::analyse(std::span<const float> samples, BandBlock& out) {
  std::copy(samples.begin(), samples.begin() + kSamplesPerPacket, buffer_.begin() + kHistory);
  for (int slot = 0; slot < kSlots; ++slot) {
    // Newest sample of this slot; tap 2m+1 of the stuffed history holds input sample newest - m.
    const float* newest = buffer_.data() + kHistory + 16 * slot + 15;
    std::array<float, 32> y{};
    for (int n = 0; n < 32; ++n) {
      // Tap i = 2n+1 + 64j holds sample m = n + 32j.
      float acc = 0.0f;
      for (int j = 0; j < 8; ++j) {
        const int m = n + 32 * j;
        acc += window_[static_cast<size_t>(m)] * newest[-m];
      }
      y[static_cast<size_t>(n)] = acc;
    }
    for (int k = 0; k < kBands; ++k) {
      const auto& row = matrix_[static_cast<size_t>(k)];
      float acc = 0.0f;
      for (int n = 0; n < 32; ++n) acc += row[static_cast<size_t>(n)] * y[static_cast<size_t>(n)];
      out[static_cast<size_t>(slot)][static_cast<size_t>(k)] = acc;
    }
  }
  std::copy(buffer_.end() - kHistory, buffer_.end(), buffer_.begin());
}

}  // namespace orva::codecs::qdm2
