// libswscale's conversion of a YUV picture to packed RGB, set up as the picture drawer sets up its
// contexts, for comparing the vector conversion with; and pictures to convert.
#pragma once

#include <cstring>
#include <random>
#include <vector>

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include "platform/runtime/ffmpeg_owners.h"

namespace orva::test::video {

using platform::FrameOwner;
using platform::ScaleContextOwner;

inline FrameOwner allocatedPicture(int format, int width, int height) {
  FrameOwner picture(av_frame_alloc());
  if (!picture) return picture;
  picture->format = format;
  picture->width = width;
  picture->height = height;
  if (av_frame_get_buffer(picture.get(), 0) < 0) picture.reset();
  return picture;
}

// Every byte of every plane (the padding past each row too) random.
template <typename Random>
FrameOwner randomPicture(int format, int width, int height, Random& random) {
  FrameOwner picture = allocatedPicture(format, width, height);
  if (!picture) return picture;
  std::uniform_int_distribution<int> byte(0, 255);
  const AVPixFmtDescriptor* descriptor = av_pix_fmt_desc_get(AVPixelFormat(format));
  for (int plane = 0; plane < 3; ++plane) {
    const int rows = plane == 0 ? height : AV_CEIL_RSHIFT(height, descriptor->log2_chroma_h);
    for (int i = 0; i < rows * picture->linesize[plane]; ++i) picture->data[plane][i] = uint8_t(byte(random));
  }
  return picture;
}

// libswscale's bytes for the picture, unscaled, width x 3 bytes a row. The rows it writes into
// are longer than that, since its fast path writes whole groups of pixels past a row's end.
inline std::vector<uint8_t> libswscaleRgb(const AVFrame& picture, int colorSpace, bool fullRange, bool redFirst) {
  ScaleContextOwner context(sws_alloc_context());
  SwsContext* c = context.get();
  av_opt_set_int(c, "srcw", picture.width, 0);
  av_opt_set_int(c, "srch", picture.height, 0);
  av_opt_set_int(c, "src_format", picture.format, 0);
  av_opt_set_int(c, "dstw", picture.width, 0);
  av_opt_set_int(c, "dsth", picture.height, 0);
  av_opt_set_int(c, "dst_format", redFirst ? AV_PIX_FMT_RGB24 : AV_PIX_FMT_BGR24, 0);
  av_opt_set_int(c, "sws_flags", SWS_BICUBIC, 0);
  if (sws_init_context(c, nullptr, nullptr) < 0) return {};
  sws_setColorspaceDetails(c, sws_getCoefficients(colorSpace), fullRange ? 1 : 0, sws_getCoefficients(SWS_CS_DEFAULT),
                           1, 0, 1 << 16, 1 << 16);
  const size_t rowBytes = size_t(picture.width) * 3;
  const size_t stride = (rowBytes + 64 + 63) & ~size_t(63);
  std::vector<uint8_t> wide(stride * size_t(picture.height) + 4096);
  uint8_t* const planes[4] = {wide.data(), nullptr, nullptr, nullptr};
  const int strides[4] = {int(stride), 0, 0, 0};
  sws_scale(c, picture.data, picture.linesize, 0, picture.height, planes, strides);
  std::vector<uint8_t> rows(rowBytes * size_t(picture.height));
  for (int y = 0; y < picture.height; ++y) std::memcpy(&rows[y * rowBytes], &wide[y * stride], rowBytes);
  return rows;
}

}  // namespace orva::test::video
