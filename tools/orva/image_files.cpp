/*
 * Encodes one RGB picture as PNG in memory and then writes it out, and resizes RGB pictures. The
 * output file is opened only once the packet is complete, so a failed encoding does not touch the
 * path. The caller keeps ownership of the pixels passed in; a scaled picture comes back in a
 * buffer of its own.
 */
#include "image_files.h"

#include <cstdio>
#include <memory>

#include "output_file.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libswscale/swscale.h>
}

namespace orva::tool {
namespace {

// The libav free functions take the address of a pointer and null it; here that is the deleter's
// own copy.
struct CodecContextDeleter {
  void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct FrameDeleter {
  void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct PacketDeleter {
  void operator()(AVPacket* p) const { av_packet_free(&p); }
};

}  // namespace

bool writePng(const std::string& path, const uint8_t* rgb, int32_t width, int32_t height, int32_t stride,
              std::string& error) {
  const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_PNG);
  // Without a codec the context stays null, so the check below covers that case too.
  std::unique_ptr<AVCodecContext, CodecContextDeleter> context(codec ? avcodec_alloc_context3(codec) : nullptr);
  std::unique_ptr<AVFrame, FrameDeleter> frame(av_frame_alloc());
  std::unique_ptr<AVPacket, PacketDeleter> packet(av_packet_alloc());
  if (!context || !frame || !packet) {
    error = "no PNG encoder";
    return false;
  }
  context->width = width;
  context->height = height;
  context->pix_fmt = AV_PIX_FMT_RGB24;
  // The encoder needs a time base before it is opened; for a single picture its value has no
  // effect.
  context->time_base = {1, 1};
  if (avcodec_open2(context.get(), codec, nullptr) < 0) {
    error = "the PNG encoder refused a " + std::to_string(width) + "x" + std::to_string(height) + " picture";
    return false;
  }
  frame->format = AV_PIX_FMT_RGB24;
  frame->width = width;
  frame->height = height;
  // The frame borrows the caller's pixels: it has no buffer reference, so freeing it leaves them
  // alone. The cast is needed only because the field is not const.
  frame->data[0] = const_cast<uint8_t*>(rgb);
  frame->linesize[0] = stride;
  // The null frame marks the end of the input, so the encoder gives up its packet even if it would
  // otherwise wait for more pictures.
  if (avcodec_send_frame(context.get(), frame.get()) < 0 || avcodec_send_frame(context.get(), nullptr) < 0 ||
      avcodec_receive_packet(context.get(), packet.get()) < 0) {
    error = "PNG encoding failed";
    return false;
  }
  OutputFile file;
  if (!file.open(path, error)) return false;
  if (std::fwrite(packet->data, 1, size_t(packet->size), file.stream()) != size_t(packet->size)) {
    error = "cannot write " + file.name();
    return false;
  }
  // Reached only after every byte was accepted; the earlier returns leave the file uncommitted.
  return file.commit(error);
}

RgbImage scaleRgb(const uint8_t* rgb, int32_t width, int32_t height, int32_t stride, int32_t toWidth, int32_t toHeight) {
  RgbImage image;
  image.width = toWidth;
  image.height = toHeight;
  // Zero-filled, so if no scaler can be made the caller still gets a black picture of the
  // requested size.
  image.pixels.assign(size_t(toWidth) * 3 * size_t(toHeight), 0);
  SwsContext* scaler = sws_getContext(width, height, AV_PIX_FMT_RGB24, toWidth, toHeight, AV_PIX_FMT_RGB24,
                                      SWS_AREA, nullptr, nullptr, nullptr);
  if (scaler == nullptr) return image;
  const uint8_t* source[1] = {rgb};
  const int sourceStride[1] = {stride};
  uint8_t* target[1] = {image.pixels.data()};
  // Target rows are packed without padding: 320 pixels take 960 bytes.
  const int targetStride[1] = {toWidth * 3};
  // The whole picture goes through as one slice, from row 0 for height rows.
  sws_scale(scaler, source, sourceStride, 0, height, target, targetStride);
  sws_freeContext(scaler);
  return image;
}

}  // namespace orva::tool
