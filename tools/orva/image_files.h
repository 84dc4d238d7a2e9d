// Pictures the tool writes: RGB images as PNG or JPEG files (libavcodec's encoders), scaling, and
// the time labels of a contact sheet.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

struct AVCodecContext;
struct AVFrame;
struct AVPacket;
struct SwsContext;

namespace orva::tool {

struct RgbImage {
  int32_t width = 0;
  int32_t height = 0;
  std::vector<uint8_t> pixels;  // rows of width x 3 bytes, red, green, blue, top row first
};

enum class ImageKind { Png, Jpeg };

// By the name's extension, in any case: .png, .jpg or .jpeg; "-" is PNG. Nothing for another name.
std::optional<ImageKind> imageKindOf(const std::string& path);

// An encoder for pictures of one size, opened once and used for many (one per thread).
class ImageEncoder {
 public:
  ImageEncoder();
  ~ImageEncoder();
  ImageEncoder(const ImageEncoder&) = delete;
  ImageEncoder& operator=(const ImageEncoder&) = delete;

  bool open(ImageKind kind, int32_t width, int32_t height, std::string& error);
  // The file's bytes for the picture, or false with a reason.
  bool encode(const uint8_t* rgb, int32_t stride, std::vector<uint8_t>& bytes, std::string& error);

 private:
  struct Owners;
  std::unique_ptr<Owners> owners_;
  ImageKind kind_ = ImageKind::Png;
  int32_t width_ = 0, height_ = 0;
};

// Writes the bytes as the file path, or to standard output for "-" (whole, or not at all); false
// with a reason in error.
bool writeFileWhole(const std::string& path, const std::vector<uint8_t>& bytes, std::string& error);
// Encodes and writes one picture.
bool writeImage(const std::string& path, ImageKind kind, const uint8_t* rgb, int32_t width, int32_t height,
                int32_t stride, std::string& error);
bool writePng(const std::string& path, const uint8_t* rgb, int32_t width, int32_t height, int32_t stride,
              std::string& error);
// The image scaled to width x height.
RgbImage scaleRgb(const uint8_t* rgb, int32_t width, int32_t height, int32_t stride, int32_t toWidth, int32_t toHeight);
// Draws text (digits, '.', ':', 's' and space) in white on a dark box, with its top left corner at
// x, y, at the scale given (1: 5x7 pixels a character); what does not fit is cut off.
void drawLabel(RgbImage& image, int32_t x, int32_t y, const std::string& text, int32_t scale);

}  // namespace orva::tool
