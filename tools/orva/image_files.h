// Pictures the tool writes: RGB images as PNG files (libavcodec's PNG encoder), and scaling.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace orva::tool {

struct RgbImage {
  int32_t width = 0;
  int32_t height = 0;
  std::vector<uint8_t> pixels;  // rows of width x 3 bytes, red, green, blue, top row first
};

// Writes the image as a PNG file, or to standard output for "-" (whole, or not at all); false
// with a reason in error.
bool writePng(const std::string& path, const uint8_t* rgb, int32_t width, int32_t height, int32_t stride,
              std::string& error);
// The image scaled to width x height.
RgbImage scaleRgb(const uint8_t* rgb, int32_t width, int32_t height, int32_t stride, int32_t toWidth, int32_t toHeight);

}  // namespace orva::tool
