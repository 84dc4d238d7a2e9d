#pragma once

#include <complex>
#include <span>
#include <vector>

namespace orva::codecs::qdm2 {

// In-place radix-2 complex FFT of one fixed power-of-two size, forward (e^-i). Tables are made
// once, at construction.
class Fft {
 public:
  explicit Fft(size_t size);
  size_t size() const { return size_; }
  void forward(std::span<std::complex<float>> data) const;

 private:
  size_t size_;
  std::vector<std::complex<float>> twiddles_;
  std::vector<uint32_t> reversed_;
};

}  // namespace orva::codecs::qdm2
