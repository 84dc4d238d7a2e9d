#include "platform/video/mpeg4_encoder.h"

#include <algorithm>
#include <climits>
#include <thread>

namespace orva::platform::video {
namespace {

constexpr int kRowsPerSliceThread = 8;
constexpr int kMaxThreads = 8;
constexpr int kMinQuantizer = 2;
constexpr int kMaxQuantizer = 31;
constexpr int32_t kMaxQuality = 1023;
// Without forced key frames, libavcodec still needs a group length.
constexpr int kUnforcedKeyFrameInterval = 1 << 15;

// The rate control's buffer holds one second at the target rate and may be filled at twice the
// target; the tolerance of its long-term average is the buffer. Over 250 frames of camera-like
// pictures this kept the average within 3 % of the target, from 16x16 to 1280x720.
constexpr int kBufferSeconds = 1;
constexpr int kPeakRateFactor = 2;

// libswscale has no SIMD reader for RGB that averages chroma in pairs of pixels as it reads
// (the default path spends most of its time in that C loop); with full-width chroma input the
// SIMD reader runs and the area filter halves the chroma as a 2x2 average does. Measured at
// 1920x1080: 1.9 ms instead of 3.8 ms a picture, and each plane within 59 dB of an exact 2x2
// average, where the default path's bicubic filter leaves the last row and column of an odd
// size wrong.
constexpr int kScaleFlags = SWS_AREA | SWS_FULL_CHR_H_INP;

}  // namespace

int64_t mpeg4FrameSizeBound(int64_t width, int64_t height) {
  constexpr int64_t kMaxMacroblockBytes = 3000;
  const int64_t macroblocks = ((width + 15) / 16) * ((height + 15) / 16);
  return macroblocks * (kMaxMacroblockBytes + 100) + 10000;
}

int mpeg4ThreadCount(int32_t /*width*/, int32_t height) {
  const int cores = int(std::max(1u, std::thread::hardware_concurrency()));
  const int rows = (height + 15) / 16;
  return std::clamp(rows / kRowsPerSliceThread, 1, std::min(cores, kMaxThreads));
}

int mpeg4Quantizer(int32_t quality) {
  const int32_t clamped = std::clamp(quality, 0, kMaxQuality);
  return kMaxQuantizer - (clamped * (kMaxQuantizer - kMinQuantizer) + kMaxQuality / 2) / kMaxQuality;
}

OSErr Mpeg4Encoder::prepareConversion(int32_t width, int32_t height) {
  if (frame_ && frame_->width == width && frame_->height == height) return err::noErr;
  frame_.reset(av_frame_alloc());
  packet_.reset(av_packet_alloc());
  if (!frame_ || !packet_) return err::memFull;
  frame_->format = AV_PIX_FMT_YUV420P;
  frame_->width = width;
  frame_->height = height;
  if (av_frame_get_buffer(frame_.get(), 0) < 0) return err::memFull;
  scaler_.reset(sws_getContext(width, height, AV_PIX_FMT_RGB24, width, height, AV_PIX_FMT_YUV420P, kScaleFlags,
                               nullptr, nullptr, nullptr));
  if (!scaler_) return err::codecFailed;
  return err::noErr;
}

OSErr Mpeg4Encoder::open(const Mpeg4EncoderSettings& settings) {
  codec_.reset();
  if (const OSErr e = prepareConversion(settings.width, settings.height)) return e;
  const AVCodec* encoder = avcodec_find_encoder(AV_CODEC_ID_MPEG4);
  if (encoder == nullptr) return err::noCodec;
  CodecContextOwner context(avcodec_alloc_context3(encoder));
  if (!context) return err::memFull;
  context->width = settings.width;
  context->height = settings.height;
  context->pix_fmt = AV_PIX_FMT_YUV420P;
  // The time base is the VOL's time resolution, so it must not follow the frame duration: the
  // stream configuration is handed out before the duration is known. libavcodec's rate control
  // (up to at least 5.1) takes a frame's time from its timestamp divided by the frame rate, and
  // the frame rate from the time base and ticks per frame, so timestamps count frames and each
  // frame spans frameDurationMs ticks of a millisecond.
  const int ticksPerFrame = std::max(settings.frameDurationMs, 1);
  context->time_base = AVRational{1, 1000};
  context->framerate = AVRational{1000, ticksPerFrame};
#ifndef FF_API_TICKS_PER_FRAME
  context->ticks_per_frame = ticksPerFrame;
#endif
  context->gop_size = settings.keyFrameInterval > 0 ? settings.keyFrameInterval : kUnforcedKeyFrameInterval;
  context->max_b_frames = 0;
  context->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  context->thread_count = settings.threadCount;
  context->thread_type = FF_THREAD_SLICE;
  if (settings.bitRate > 0) {
    const int64_t bitRate = std::min<int64_t>(settings.bitRate, INT_MAX / kPeakRateFactor);
    context->bit_rate = bitRate;
    context->rc_buffer_size = int(bitRate * kBufferSeconds);
    context->rc_max_rate = bitRate * kPeakRateFactor;
    context->bit_rate_tolerance = context->rc_buffer_size;
    context->qmin = kMinQuantizer;
    context->qmax = mpeg4Quantizer(settings.minSpatialQuality);
  } else {
    context->flags |= AV_CODEC_FLAG_QSCALE;
    context->global_quality = FF_QP2LAMBDA * mpeg4Quantizer(settings.spatialQuality);
  }
  if (avcodec_open2(context.get(), encoder, nullptr) < 0) return err::codecFailed;
  codec_ = std::move(context);
  nextTimestamp_ = 0;
  return err::noErr;
}

std::span<const uint8_t> Mpeg4Encoder::streamConfiguration() const {
  if (!codec_ || codec_->extradata == nullptr) return {};
  return {codec_->extradata, size_t(codec_->extradata_size)};
}

OSErr Mpeg4Encoder::encode(const uint8_t* pixels, int32_t rowBytes, EncodedPicture& picture) {
  picture = {};
  if (!codec_) return err::codecFailed;
  av_packet_unref(packet_.get());
  // Without B-frames libavcodec has let go of the previous picture by now: no copy is made.
  if (av_frame_make_writable(frame_.get()) < 0) return err::memFull;
  const uint8_t* const planes[1] = {pixels};
  const int strides[1] = {rowBytes};
  if (sws_scale(scaler_.get(), planes, strides, 0, frame_->height, frame_->data, frame_->linesize) != frame_->height)
    return err::codecFailed;
  frame_->pts = nextTimestamp_++;
  if (avcodec_send_frame(codec_.get(), frame_.get()) < 0) return err::codecFailed;
  // A picture held back (which no setting of ours asks for) would put every frame after the
  // sample it belongs to.
  if (avcodec_receive_packet(codec_.get(), packet_.get()) < 0) return err::codecFailed;
  picture.bytes = {packet_->data, size_t(packet_->size)};
  picture.keyFrame = (packet_->flags & AV_PKT_FLAG_KEY) != 0;
  return err::noErr;
}

}  // namespace orva::platform::video
