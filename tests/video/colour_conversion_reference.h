// libswscale's conversion of a YUV picture to packed RGB, set up as the picture drawer sets up its
// contexts, for comparing the vector conversion with; and pictures to convert.
#pragma once

#include <cstring>
#include <random>
#include <string>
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

// libswscale's yuv420p picture of rows of width x 3 bytes (red, green, blue), rowBytes apart, as
// the encoder's context converts them (SWS_AREA | SWS_FULL_CHR_H_INP, same size), on `threads`
// slice threads.
inline FrameOwner libswscaleYuv420(const uint8_t* rgb, int32_t rowBytes, int width, int height, int threads = 1) {
  ScaleContextOwner context(sws_alloc_context());
  SwsContext* c = context.get();
  av_opt_set_int(c, "srcw", width, 0);
  av_opt_set_int(c, "srch", height, 0);
  av_opt_set_int(c, "src_format", AV_PIX_FMT_RGB24, 0);
  av_opt_set_int(c, "dstw", width, 0);
  av_opt_set_int(c, "dsth", height, 0);
  av_opt_set_int(c, "dst_format", AV_PIX_FMT_YUV420P, 0);
  av_opt_set_int(c, "sws_flags", SWS_AREA | SWS_FULL_CHR_H_INP, 0);
  av_opt_set_int(c, "threads", threads, 0);
  FrameOwner picture = allocatedPicture(AV_PIX_FMT_YUV420P, width, height);
  if (!picture || sws_init_context(c, nullptr, nullptr) < 0) return {};
  // libswscale's RGB readers load past the end of a row: its source gets a tail of its own.
  std::vector<uint8_t> source(size_t(rowBytes) * size_t(height) + 64);
  std::memcpy(source.data(), rgb, size_t(rowBytes) * size_t(height - 1) + size_t(width) * 3);
  const uint8_t* const planes[4] = {source.data(), nullptr, nullptr, nullptr};
  const int strides[4] = {rowBytes, 0, 0, 0};
  if (threads > 1) {
    FrameOwner in(av_frame_alloc());
    in->format = AV_PIX_FMT_RGB24;
    in->width = width;
    in->height = height;
    in->buf[0] = av_buffer_alloc(source.size());
    std::memcpy(in->buf[0]->data, source.data(), source.size());
    in->data[0] = in->buf[0]->data;
    in->linesize[0] = rowBytes;
    if (sws_scale_frame(c, picture.get(), in.get()) < 0) return {};
  } else {
    sws_scale(c, planes, strides, 0, height, picture->data, picture->linesize);
  }
  return picture;
}

// The first plane and position where two yuv420p pictures of one size differ, as text; empty
// when they are the same.
inline std::string firstPlaneDifference(const AVFrame& a, const AVFrame& b) {
  for (int plane = 0; plane < 3; ++plane) {
    const int width = plane == 0 ? a.width : (a.width + 1) / 2;
    const int height = plane == 0 ? a.height : (a.height + 1) / 2;
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        const int got = a.data[plane][y * a.linesize[plane] + x];
        const int expected = b.data[plane][y * b.linesize[plane] + x];
        if (got != expected) {
          return "plane " + std::to_string(plane) + " at " + std::to_string(x) + "," + std::to_string(y) + ": " +
                 std::to_string(got) + " instead of " + std::to_string(expected);
        }
      }
    }
  }
  return {};
}

}  // namespace orva::test::video
