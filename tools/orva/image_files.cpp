/*
 * Turns rows of RGB pixels into PNG or JPEG bytes in memory and only then writes them out, so a
 * picture that fails to encode never reaches the output file. An ImageEncoder sets up its
 * libavcodec context, frame and packet once in open, which must succeed before encode, and encode
 * reuses them for each picture. PNG lends the caller's rows to the frame, while JPEG converts them
 * into a buffer the frame owns. Scaling and label drawing work on plain RgbImage memory and need
 * no encoder.
 */
#include "image_files.h"

#include <strings.h>

#include <cstdio>
#include <cstring>

#include "output_file.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libswscale/swscale.h>
}

namespace orva::tool {
namespace {

// The free functions for contexts, frames and packets take the pointer's address and null it; here
// that is only the deleter's own copy.
struct CodecContextDeleter {
  void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct FrameDeleter {
  void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct PacketDeleter {
  void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct ScalerDeleter {
  void operator()(SwsContext* s) const { sws_freeContext(s); }
};

// The name must be longer than the ending, so "a.png" matches but a bare ".png" does not; the same
// test keeps the subtraction from wrapping below zero.
bool endsWith(const std::string& path, const char* ending) {
  const size_t length = std::strlen(ending);
  return path.size() > length && strcasecmp(path.c_str() + path.size() - length, ending) == 0;
}

}  // namespace

std::optional<ImageKind> imageKindOf(const std::string& path) {
  if (path == "-" || endsWith(path, ".png")) return ImageKind::Png;
  if (endsWith(path, ".jpg") || endsWith(path, ".jpeg")) return ImageKind::Jpeg;
  return std::nullopt;
}

// Defined here so that the header gets by with forward declarations of the FFmpeg types.
struct ImageEncoder::Owners {
  std::unique_ptr<AVCodecContext, CodecContextDeleter> context;
  std::unique_ptr<AVFrame, FrameDeleter> frame;  // the picture as the encoder takes it
  std::unique_ptr<AVPacket, PacketDeleter> packet;
  std::unique_ptr<SwsContext, ScalerDeleter> toYuv;  // JPEG: RGB to full-range 4:2:0
};

ImageEncoder::ImageEncoder() : owners_(std::make_unique<Owners>()) {}
// Defaulted here, where Owners is complete, because unique_ptr needs the full type to delete it.
ImageEncoder::~ImageEncoder() = default;

bool ImageEncoder::open(ImageKind kind, int32_t width, int32_t height, std::string& error) {
  kind_ = kind;
  width_ = width;
  height_ = height;
  const AVCodec* codec = avcodec_find_encoder(kind == ImageKind::Png ? AV_CODEC_ID_PNG : AV_CODEC_ID_MJPEG);
  // Without an encoder the context stays null, so the one check below covers a missing codec as
  // well as failed allocations.
  owners_->context.reset(codec ? avcodec_alloc_context3(codec) : nullptr);
  owners_->frame.reset(av_frame_alloc());
  owners_->packet.reset(av_packet_alloc());
  AVCodecContext* context = owners_->context.get();
  if (context == nullptr || !owners_->frame || !owners_->packet) {
    error = kind == ImageKind::Png ? "no PNG encoder" : "no JPEG encoder";
    return false;
  }
  context->width = width;
  context->height = height;
  // Video encoders want a time base before they open, even for a single still picture.
  context->time_base = {1, 1};
  AVFrame* frame = owners_->frame.get();
  frame->width = width;
  frame->height = height;
  if (kind == ImageKind::Png) {
    context->pix_fmt = AV_PIX_FMT_RGB24;
    frame->format = AV_PIX_FMT_RGB24;
  } else {
    context->pix_fmt = AV_PIX_FMT_YUVJ420P;
    context->color_range = AVCOL_RANGE_JPEG;
    // A fixed quantiser: about the quality of common photo tools' default.
    context->flags |= AV_CODEC_FLAG_QSCALE;
    // Quantiser 3, scaled to the lambda units that libavcodec's quality fields use; the frame gets
    // the same value below.
    context->global_quality = FF_QP2LAMBDA * 3;
    frame->format = AV_PIX_FMT_YUVJ420P;
    frame->quality = context->global_quality;
    owners_->toYuv.reset(sws_getContext(width, height, AV_PIX_FMT_RGB24, width, height, AV_PIX_FMT_YUVJ420P,
                                        SWS_BICUBIC, nullptr, nullptr, nullptr));
    // The buffer is sized from the frame's format, width and height, so these must be set first.
    // PNG allocates none, since encode points the frame at the caller's rows.
    if (!owners_->toYuv || av_frame_get_buffer(frame, 0) < 0) {
      error = "no JPEG conversion for a " + std::to_string(width) + "x" + std::to_string(height) + " picture";
      return false;
    }
  }
  if (avcodec_open2(context, codec, nullptr) < 0) {
    error = std::string("the ") + (kind == ImageKind::Png ? "PNG" : "JPEG") + " encoder refused a " +
            std::to_string(width) + "x" + std::to_string(height) + " picture";
    return false;
  }
  return true;
}

bool ImageEncoder::encode(const uint8_t* rgb, int32_t stride, std::vector<uint8_t>& bytes, std::string& error) {
  AVCodecContext* context = owners_->context.get();
  AVFrame* frame = owners_->frame.get();
  if (kind_ == ImageKind::Png) {
    // The frame borrows these rows without a buffer reference, so freeing the frame does not free
    // them. The cast is needed only because AVFrame's data pointers are not const.
    frame->data[0] = const_cast<uint8_t*>(rgb);
    frame->linesize[0] = stride;
  } else {
    const uint8_t* source[1] = {rgb};
    const int sourceStride[1] = {stride};
    // The encoder may still hold a reference to the last picture's buffer, in which case the frame
    // gets a new one before it is overwritten. sws_scale returns the rows it wrote, so any number
    // but the full height is a failure.
    if (av_frame_make_writable(frame) < 0 ||
        sws_scale(owners_->toYuv.get(), source, sourceStride, 0, height_, frame->data, frame->linesize) != height_) {
      error = "JPEG conversion failed";
      return false;
    }
  }
  AVPacket* packet = owners_->packet.get();
  // Both codecs code each picture by itself and give its packet at once, so one send and one
  // receive make a whole file and the context is ready for the next picture without a flush.
  if (avcodec_send_frame(context, frame) < 0 || avcodec_receive_packet(context, packet) < 0) {
    error = kind_ == ImageKind::Png ? "PNG encoding failed" : "JPEG encoding failed";
    return false;
  }
  // The data belongs to the packet, so it is copied out before the unref releases it.
  bytes.assign(packet->data, packet->data + packet->size);
  av_packet_unref(packet);
  // Drops the borrowed pointer, as the caller may free the rows after this returns.
  if (kind_ == ImageKind::Png) frame->data[0] = nullptr;
  return true;
}

bool writeFileWhole(const std::string& path, const std::vector<uint8_t>& bytes, std::string& error) {
  OutputFile file;
  if (!file.open(path, error)) return false;
  if (std::fwrite(bytes.data(), 1, bytes.size(), file.stream()) != bytes.size()) {
    error = "cannot write " + file.name();
    return false;
  }
  // Reached only when fwrite took every byte; a failure to commit is reported as a failed write
  // too.
  return file.commit(error);
}

bool writeImage(const std::string& path, ImageKind kind, const uint8_t* rgb, int32_t width, int32_t height,
                int32_t stride, std::string& error) {
  ImageEncoder encoder;
  std::vector<uint8_t> bytes;
  // Each step runs only if the one before it succeeded, so error holds the reason of the first
  // that failed.
  return encoder.open(kind, width, height, error) && encoder.encode(rgb, stride, bytes, error) &&
         writeFileWhole(path, bytes, error);
}

bool writePng(const std::string& path, const uint8_t* rgb, int32_t width, int32_t height, int32_t stride,
              std::string& error) {
  return writeImage(path, ImageKind::Png, rgb, width, height, stride, error);
}

RgbImage scaleRgb(const uint8_t* rgb, int32_t width, int32_t height, int32_t stride, int32_t toWidth,
                  int32_t toHeight) {
  RgbImage image;
  image.width = toWidth;
  image.height = toHeight;
  // Starts black, which is also what the caller gets, at the full size asked for, when no scaler
  // can be made.
  image.pixels.assign(size_t(toWidth) * 3 * size_t(toHeight), 0);
  std::unique_ptr<SwsContext, ScalerDeleter> scaler(sws_getContext(
      width, height, AV_PIX_FMT_RGB24, toWidth, toHeight, AV_PIX_FMT_RGB24, SWS_AREA, nullptr, nullptr, nullptr));
  if (!scaler) return image;
  const uint8_t* source[1] = {rgb};
  const int sourceStride[1] = {stride};
  uint8_t* target[1] = {image.pixels.data()};
  const int targetStride[1] = {toWidth * 3};
  sws_scale(scaler.get(), source, sourceStride, 0, height, target, targetStride);
  return image;
}

namespace {

// Rows of a 5x7 character, top first, the leftmost pixel in bit 4.
struct Glyph {
  char character;
  uint8_t rows[7];
};

constexpr Glyph kGlyphs[] = {
    {'0', {0x0E, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0E}}, {'1', {0x04, 0x0C, 0x04, 0x04, 0x04, 0x04, 0x0E}},
    {'2', {0x0E, 0x11, 0x01, 0x02, 0x04, 0x08, 0x1F}}, {'3', {0x1F, 0x02, 0x04, 0x02, 0x01, 0x11, 0x0E}},
    {'4', {0x02, 0x06, 0x0A, 0x12, 0x1F, 0x02, 0x02}}, {'5', {0x1F, 0x10, 0x1E, 0x01, 0x01, 0x11, 0x0E}},
    {'6', {0x06, 0x08, 0x10, 0x1E, 0x11, 0x11, 0x0E}}, {'7', {0x1F, 0x01, 0x02, 0x04, 0x08, 0x08, 0x08}},
    {'8', {0x0E, 0x11, 0x11, 0x0E, 0x11, 0x11, 0x0E}}, {'9', {0x0E, 0x11, 0x11, 0x0F, 0x01, 0x02, 0x0C}},
    {'.', {0x00, 0x00, 0x00, 0x00, 0x00, 0x0C, 0x0C}}, {':', {0x00, 0x0C, 0x0C, 0x00, 0x0C, 0x0C, 0x00}},
    {'s', {0x00, 0x00, 0x0E, 0x10, 0x0E, 0x01, 0x1E}}, {' ', {0, 0, 0, 0, 0, 0, 0}},
};

// A null result makes drawLabel leave that character's cell blank.
const Glyph* glyphOf(char character) {
  for (const Glyph& glyph : kGlyphs)
    if (glyph.character == character) return &glyph;
  return nullptr;
}

// The bounds test here is what cuts off a label at the image's edges, so drawLabel can pass
// positions outside it, negative ones included.
void paint(RgbImage& image, int32_t x, int32_t y, uint8_t value) {
  if (x < 0 || y < 0 || x >= image.width || y >= image.height) return;
  uint8_t* pixel = image.pixels.data() + (size_t(y) * size_t(image.width) + size_t(x)) * 3;
  pixel[0] = pixel[1] = pixel[2] = value;
}

}  // namespace

// A character cell is 5 pixels and a gap of 1, times scale; the box adds a margin of one scaled
// pixel at the left and top, and the last gap serves as the right margin. At scale 2, "1.5s" gets
// a box of 4 x 12 + 2 = 50 by 18 pixels, and its second character starts 14 pixels in.
void drawLabel(RgbImage& image, int32_t x, int32_t y, const std::string& text, int32_t scale) {
  const int32_t advance = 6 * scale;
  const int32_t boxWidth = int32_t(text.size()) * advance + scale;
  const int32_t boxHeight = 9 * scale;
  for (int32_t dy = 0; dy < boxHeight; ++dy)
    for (int32_t dx = 0; dx < boxWidth; ++dx) paint(image, x + dx, y + dy, 0);
  for (size_t i = 0; i < text.size(); ++i) {
    const Glyph* glyph = glyphOf(text[i]);
    if (glyph == nullptr) continue;
    // Dividing by scale turns each glyph pixel into a square of scale x scale. At scale 2, columns
    // 4 and 5 both give 2, so the row is shifted by 4 - 2 = 2 to test the middle bit.
    for (int32_t row = 0; row < 7 * scale; ++row)
      for (int32_t column = 0; column < 5 * scale; ++column)
        if ((glyph->rows[row / scale] >> (4 - column / scale)) & 1)
          paint(image, x + scale + int32_t(i) * advance + column, y + scale + row, 255);
  }
}

}  // namespace orva::tool
