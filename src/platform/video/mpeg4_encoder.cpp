#include "platform/video/mpeg4_encoder.h"

#include <algorithm>
#include <climits>
#include <iterator>
#include <new>
#include <thread>

extern "C" {
#include <libavutil/opt.h>
}

namespace orva::platform::video {
namespace {

constexpr int kRowsPerSliceThread = 8;
constexpr int kMaxThreads = 8;
// The RGB to YUV conversion's parts, each on a thread (the caller's among them).
constexpr int kMostConversionParts = 4;
constexpr int kMinQuantizer = 2;
constexpr int kMaxQuantizer = 31;
// At the top of the quality curve (from 0.45 bits a pixel of whole macroblocks each frame, the
// curve's rate from quality 0.954 up) the rate control may go down to the finest quantizer; below
// it its floor is 2. With quantizer 1 allowed at every rate, libavcodec spent it on the easy
// pictures and starved the rest: BD-rate +2.1 and +8.3 % over four points of the curve on
// 854x480 and 1920x1080 movies (bench/video_quality).
constexpr int kTopQuantizer = 1;
constexpr double kTopBitsPerPixel = 0.45;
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

// The caller keeps the pixels: a buffer over them frees nothing.
void keepCallerPixels(void* /*opaque*/, uint8_t* /*data*/) {}

// The quantizer the rate control may go down to at settings' rate.
int minRateQuantizer(const Mpeg4EncoderSettings& settings) {
  const double macroblockPixels = double((settings.width + 15) / 16) * ((settings.height + 15) / 16) * 256;
  const double bitsPerPixel =
      double(settings.bitRate) * std::max(settings.frameDurationMs, 1) / 1000 / macroblockPixels;
  return bitsPerPixel >= kTopBitsPerPixel ? kTopQuantizer : kMinQuantizer;
}

// The rate control: a buffer of one second at the target, peaks at twice the target, the drift
// of each stream held to its share of the buffer, and quantizers from the floor above to the one
// of the least quality allowed. libavcodec keeps its Lagrange factor at or above that of
// quantizer 2 unless told otherwise, so its floor follows the quantizer's.
bool setRateControl(AVCodecContext& context, const Mpeg4EncoderSettings& settings) {
  const int64_t bitRate = std::min<int64_t>(settings.bitRate, INT_MAX / kBufferSeconds);
  context.bit_rate = bitRate;
  context.rc_buffer_size = int(bitRate * kBufferSeconds);
  context.rc_max_rate = bitRate * kPeakRateFactor;
  context.bit_rate_tolerance = context.rc_buffer_size / std::max(settings.streamsSharingRate, 1);
  context.qmin = minRateQuantizer(settings);
  context.qmax = std::max(mpeg4Quantizer(settings.minSpatialQuality), context.qmin);
  return av_opt_set_int(&context, "lmin", int64_t(context.qmin) * FF_QP2LAMBDA, AV_OPT_SEARCH_CHILDREN) >= 0;
}

}  // namespace

int64_t mpeg4FrameSizeBound(int64_t width, int64_t height) {
  constexpr int64_t kMaxMacroblockBytes = 3000;
  const int64_t macroblocks = ((width + 15) / 16) * ((height + 15) / 16);
  return macroblocks * (kMaxMacroblockBytes + 100) + 10000;
}

int mpeg4ThreadCount(int32_t height) {
  const int cores = int(std::max(1u, std::thread::hardware_concurrency()));
  const int rows = (height + 15) / 16;
  return std::clamp(rows / kRowsPerSliceThread, 1, std::min(cores, kMaxThreads));
}

int mpeg4Quantizer(int32_t quality) {
  const int32_t clamped = std::clamp(quality, 0, kMaxQuality);
  return kMaxQuantizer - (clamped * (kMaxQuantizer - kMinQuantizer) + kMaxQuality / 2) / kMaxQuality;
}

int mpeg4SimpleProfileLevel(int32_t width, int32_t height, double framesPerSecond, int64_t bitRate) {
  struct Level {
    int indication;
    int64_t macroblocks;  // per picture
    int64_t macroblocksPerSecond;
    int64_t bitsPerSecond;
  };
  // Simple Profile, ISO/IEC 14496-2 Table N.1. Level 0 has level 1's limits and restricts the
  // stream further; it is not claimed.
  constexpr Level kLevels[] = {
      {1, 99, 1485, 64000},      {2, 396, 5940, 128000},    {3, 396, 11880, 384000},
      {4, 1200, 36000, 4000000}, {5, 1620, 40500, 8000000}, {6, 3600, 108000, 12000000},
  };
  const int64_t macroblocks = ((int64_t(width) + 15) / 16) * ((int64_t(height) + 15) / 16);
  const double perSecond = double(macroblocks) * std::max(framesPerSecond, 0.0);
  for (const Level& level : kLevels) {
    if (macroblocks <= level.macroblocks && perSecond <= double(level.macroblocksPerSecond) &&
        bitRate <= level.bitsPerSecond)
      return level.indication;
  }
  return kLevels[std::size(kLevels) - 1].indication;
}

int mpeg4SimpleProfileLevel(const Mpeg4EncoderSettings& settings) {
  // The frame duration comes in whole milliseconds, truncated: the rate is taken from the middle
  // of the durations that truncate to it (30 and 29.97 frames a second, 33 ms, count as 29.85).
  const double framesPerSecond = settings.frameDurationMs > 0 ? 1000.0 / (settings.frameDurationMs + 0.5) : 0;
  return mpeg4SimpleProfileLevel(settings.width, settings.height, framesPerSecond, settings.bitRate);
}

std::vector<uint8_t> withoutUserData(std::span<const uint8_t> configuration) {
  constexpr uint8_t kUserDataStartCode = 0xB2;
  std::vector<uint8_t> kept;
  kept.reserve(configuration.size());
  const auto startCodeAt = [&configuration](size_t i) {
    return i + 3 < configuration.size() && configuration[i] == 0 && configuration[i + 1] == 0 &&
           configuration[i + 2] == 1;
  };
  bool inUserData = false;
  for (size_t i = 0; i < configuration.size(); ++i) {
    // User data runs to the next start code.
    if (startCodeAt(i)) inUserData = configuration[i + 3] == kUserDataStartCode;
    if (!inUserData) kept.push_back(configuration[i]);
  }
  return kept;
}

OSErr Mpeg4PictureConverter::prepare(int32_t width, int32_t height, int threadCount) {
  if (scaler_ && width_ == width && height_ == height) return err::noErr;
  // One pass of the vector code is faster than libswscale on four threads (1.6 against 2.4 ms at
  // 1920x1080), and it converts in parts on threads of its own, as many as the encoder's
  // (at most kMostConversionParts); libswscale converts where it does not (no AVX2).
  vectorParts_.start(std::clamp(threadCount, 1, kMostConversionParts));
  if (!vector_.prepare(width, height, vectorParts_.parts())) {
    vector_ = RgbToYuv420{};
    vectorParts_.start(1);
  }
  source_.reset(av_frame_alloc());
  if (!source_) return err::memFull;
  scaler_.reset(sws_alloc_context());
  if (!scaler_) return err::memFull;
  SwsContext* scaler = scaler_.get();
  av_opt_set_int(scaler, "srcw", width, 0);
  av_opt_set_int(scaler, "srch", height, 0);
  av_opt_set_int(scaler, "src_format", AV_PIX_FMT_RGB24, 0);
  av_opt_set_int(scaler, "dstw", width, 0);
  av_opt_set_int(scaler, "dsth", height, 0);
  av_opt_set_int(scaler, "dst_format", AV_PIX_FMT_YUV420P, 0);
  av_opt_set_int(scaler, "sws_flags", kScaleFlags, 0);
  // libswscale's slices give the same bytes as one pass (checked at sizes from 16x16 to
  // 1920x1080); at 1920x1080 four threads convert in 0.74 ms instead of 2.0 ms. A libswscale
  // without threads converts on one.
  av_opt_set_int(scaler, "threads", threadCount, 0);
  if (sws_init_context(scaler, nullptr, nullptr) < 0) {
    scaler_.reset();
    return err::codecFailed;
  }
  width_ = width;
  height_ = height;
  return err::noErr;
}

void Mpeg4PictureConverter::release() {
  scaler_.reset();
  source_.reset();
  vector_ = RgbToYuv420{};
  vectorParts_.start(1);
  width_ = 0;
  height_ = 0;
}

OSErr Mpeg4PictureConverter::pointSourceAt(const uint8_t* pixels, int32_t rowBytes) {
  if (source_->buf[0] && source_->data[0] == pixels && source_->linesize[0] == rowBytes) return err::noErr;
  av_frame_unref(source_.get());
  source_->format = AV_PIX_FMT_RGB24;
  source_->width = width_;
  source_->height = height_;
  // libswscale references the source frame while it converts; a buffer over the caller's rows
  // lets it do so without a copy. Made again only when the rows move.
  uint8_t* rows = const_cast<uint8_t*>(pixels);
  source_->buf[0] =
      av_buffer_create(rows, int(int64_t(rowBytes) * height_), keepCallerPixels, nullptr, AV_BUFFER_FLAG_READONLY);
  if (source_->buf[0] == nullptr) return err::memFull;
  source_->data[0] = rows;
  source_->linesize[0] = rowBytes;
  return err::noErr;
}

OSErr Mpeg4PictureConverter::convert(const uint8_t* pixels, int32_t rowBytes, AVFrame& yuv) {
  if (!scaler_ || yuv.width != width_ || yuv.height != height_) return err::codecFailed;
  if (vector_.prepared() && yuv.format == AV_PIX_FMT_YUV420P) {
    auto convertPart = [&](int part) { vector_.convert(pixels, rowBytes, yuv, part); };
    vectorParts_.run(convertPart);
    return err::noErr;
  }
  if (const OSErr e = pointSourceAt(pixels, rowBytes)) return e;
  if (sws_scale_frame(scaler_.get(), &yuv, source_.get()) < 0) return err::codecFailed;
  return err::noErr;
}

OSErr Mpeg4Encoder::open(const Mpeg4EncoderSettings& settings, bool withConversion) {
  codec_.reset();
  if (!packet_) packet_.reset(av_packet_alloc());
  if (!packet_) return err::memFull;
  if (withConversion && !(frame_ && frame_->width == settings.width && frame_->height == settings.height)) {
    frame_.reset(av_frame_alloc());
    if (!frame_) return err::memFull;
    frame_->format = AV_PIX_FMT_YUV420P;
    frame_->width = settings.width;
    frame_->height = settings.height;
    if (av_frame_get_buffer(frame_.get(), 0) < 0) return err::memFull;
  }
  if (withConversion) {
    if (const OSErr e = converter_.prepare(settings.width, settings.height, settings.threadCount)) return e;
  }
  const AVCodec* encoder = avcodec_find_encoder(AV_CODEC_ID_MPEG4);
  if (encoder == nullptr) return err::noCodec;
  CodecContextOwner context(avcodec_alloc_context3(encoder));
  if (!context) return err::memFull;
  context->width = settings.width;
  context->height = settings.height;
  context->pix_fmt = AV_PIX_FMT_YUV420P;
  context->profile = FF_PROFILE_MPEG4_SIMPLE;
  context->level = mpeg4SimpleProfileLevel(settings);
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
    if (!setRateControl(*context, settings)) return err::codecFailed;
  } else {
    context->flags |= AV_CODEC_FLAG_QSCALE;
    context->global_quality = FF_QP2LAMBDA * mpeg4Quantizer(settings.spatialQuality);
  }
  configuration_.clear();
  if (avcodec_open2(context.get(), encoder, nullptr) < 0) return err::codecFailed;
  // With the configuration as a global header the pictures repeat none of it, so its user data
  // is the only place where libavcodec names itself.
  try {
    configuration_ = context->extradata == nullptr
                         ? std::vector<uint8_t>()
                         : withoutUserData({context->extradata, size_t(context->extradata_size)});
  } catch (const std::bad_alloc&) {
    return err::memFull;
  }
  codec_ = std::move(context);
  nextTimestamp_ = 0;
  return err::noErr;
}

void Mpeg4Encoder::close() {
  codec_.reset();
  configuration_.clear();
  converter_.release();
  frame_.reset();
  packet_.reset();
}

OSErr Mpeg4Encoder::encode(const uint8_t* pixels, int32_t rowBytes, EncodedPicture& picture) {
  picture = {};
  if (!codec_ || !frame_) return err::codecFailed;
  // Without B-frames libavcodec has let go of the previous picture by now: no copy is made.
  if (av_frame_make_writable(frame_.get()) < 0) return err::memFull;
  if (const OSErr e = converter_.convert(pixels, rowBytes, *frame_)) return e;
  return encodeConverted(*frame_, false, picture);
}

OSErr Mpeg4Encoder::encodeConverted(AVFrame& yuv, bool keyFrame, EncodedPicture& picture) {
  picture = {};
  if (!codec_) return err::codecFailed;
  av_packet_unref(packet_.get());
  yuv.pts = nextTimestamp_++;
  yuv.pict_type = keyFrame ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
  if (avcodec_send_frame(codec_.get(), &yuv) < 0) return err::codecFailed;
  // A picture held back (which no setting of ours asks for) would put every frame after the
  // sample it belongs to.
  if (avcodec_receive_packet(codec_.get(), packet_.get()) < 0) return err::codecFailed;
  picture.bytes = {packet_->data, size_t(packet_->size)};
  picture.keyFrame = (packet_->flags & AV_PKT_FLAG_KEY) != 0;
  return err::noErr;
}

}  // namespace orva::platform::video
