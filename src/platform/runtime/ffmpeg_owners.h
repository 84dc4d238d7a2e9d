// Owners for FFmpeg objects: each one is released by FFmpeg's own free function when its owner
// goes. For any part of the platform that holds libavcodec, libavutil or libswscale objects.
#pragma once

#include <memory>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/buffer.h>
#include <libavutil/frame.h>
#include <libavutil/mem.h>
#include <libswscale/swscale.h>
}

namespace orva::platform {

struct CodecContextFree {
  void operator()(AVCodecContext* context) const { avcodec_free_context(&context); }
};
struct FrameFree {
  void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};
struct PacketFree {
  void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};
struct BufferPoolFree {
  void operator()(AVBufferPool* pool) const { av_buffer_pool_uninit(&pool); }
};
struct BufferFree {
  void operator()(AVBufferRef* buffer) const { av_buffer_unref(&buffer); }
};
struct ScaleContextFree {
  void operator()(SwsContext* context) const { sws_freeContext(context); }
};
// Memory from av_malloc, aligned as libavutil's SIMD code likes it.
struct AlignedMemoryFree {
  void operator()(uint8_t* memory) const { av_free(memory); }
};

using CodecContextOwner = std::unique_ptr<AVCodecContext, CodecContextFree>;
using FrameOwner = std::unique_ptr<AVFrame, FrameFree>;
using PacketOwner = std::unique_ptr<AVPacket, PacketFree>;
using BufferPoolOwner = std::unique_ptr<AVBufferPool, BufferPoolFree>;
using BufferOwner = std::unique_ptr<AVBufferRef, BufferFree>;
using ScaleContextOwner = std::unique_ptr<SwsContext, ScaleContextFree>;
using AlignedMemoryOwner = std::unique_ptr<uint8_t, AlignedMemoryFree>;

}  // namespace orva::platform
