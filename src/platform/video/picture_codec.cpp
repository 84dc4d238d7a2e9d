#include "platform/video/picture_codec.h"

#include <algorithm>
#include <climits>
#include <cstring>

extern "C" {
#include <libavutil/imgutils.h>
}

#include "platform/formats/video_codecs.h"
#include "platform/formats/video_description.h"
#include "platform/movie/format_results.h"

namespace orva::platform::video {
namespace {

constexpr uint32_t kReorderScanSamples = 4096;
constexpr int kMostReorderedPictures = 16;

// libavcodec's codec tag holds the first character in its lowest byte.
uint32_t codecTag(FourCC format) {
  return ((format >> 24) & 0xFF) | ((format >> 8) & 0xFF00) | ((format << 8) & 0xFF0000) |
         ((format << 24) & 0xFF000000);
}

bool standAlonePictures(const AVCodec& decoder, bool hasPalette) {
  const AVCodecDescriptor* descriptor = avcodec_descriptor_get(decoder.id);
  return descriptor != nullptr && (descriptor->props & AV_CODEC_PROP_INTRA_ONLY) != 0 &&
         (decoder.capabilities & (AV_CODEC_CAP_DELAY | AV_CODEC_CAP_FRAME_THREADS | AV_CODEC_CAP_SLICE_THREADS)) == 0 &&
         !hasPalette;
}

// Picture buffers for codecs whose pictures stand alone begin black: a damaged sample (a JPEG cut
// short) draws only some rows, and the rest must not show what the buffer held before, which
// differs from one decoder (and worker) to the next.
int blackPictureBuffer(AVCodecContext* context, AVFrame* frame, int flags) {
  const int result = avcodec_default_get_buffer2(context, frame, flags);
  if (result < 0) return result;
  const auto format = AVPixelFormat(frame->format);
  const bool fullRange = context->color_range == AVCOL_RANGE_JPEG || format == AV_PIX_FMT_YUVJ420P ||
                         format == AV_PIX_FMT_YUVJ422P || format == AV_PIX_FMT_YUVJ444P ||
                         format == AV_PIX_FMT_YUVJ440P || format == AV_PIX_FMT_YUVJ411P;
  ptrdiff_t lineSizes[4] = {frame->linesize[0], frame->linesize[1], frame->linesize[2], frame->linesize[3]};
  // Paletted and bitstream formats, which av_image_fill_black refuses, come from codecs that draw
  // every pixel or no picture at all.
  (void)av_image_fill_black(frame->data, lineSizes, format, fullRange ? AVCOL_RANGE_JPEG : AVCOL_RANGE_MPEG,
                            frame->width, frame->height);
  return 0;
}

// The first buffer begins as the start picture (see StartPicture), the others as libavcodec gives
// them.
int startPictureBuffer(AVCodecContext* context, AVFrame* frame, int flags) {
  auto& start = *static_cast<StartPicture*>(context->opaque);
  if (start.given) return avcodec_default_get_buffer2(context, frame, flags);
  if (const int result = blackPictureBuffer(context, frame, flags); result < 0) return result;
  start.given = true;
  const AVFrame& picture = *start.picture;
  const auto from = AVPixelFormat(picture.format), to = AVPixelFormat(frame->format);
  if (picture.width != frame->width || picture.height != frame->height || !sws_isSupportedInput(from) ||
      !sws_isSupportedOutput(to))
    return 0;
  const ScaleContextOwner scale(sws_getContext(picture.width, picture.height, from, frame->width, frame->height, to,
                                               SWS_POINT, nullptr, nullptr, nullptr));
  if (scale) sws_scale(scale.get(), picture.data, picture.linesize, 0, picture.height, frame->data, frame->linesize);
  return 0;
}

}  // namespace

int reorderDepthOf(const VideoSampleSource& source) {
  if (!source.hasCompositionOffsets()) return 0;
  const uint32_t count = std::min(source.sampleCount(), kReorderScanSamples);
  // The presentation times of the last pictures decoded, a ring of kMostReorderedPictures.
  std::array<int64_t, kMostReorderedPictures> recent{};
  int depth = 0;
  for (uint32_t i = 0; i < count && depth < kMostReorderedPictures; ++i) {
    const int64_t presented = source.sample(i).presentationTime();
    const uint32_t held = std::min<uint32_t>(i, kMostReorderedPictures);
    int later = 0;
    for (uint32_t k = 1; k <= held; ++k) later += recent[(i - k) % kMostReorderedPictures] > presented ? 1 : 0;
    depth = std::max(depth, later);
    recent[i % kMostReorderedPictures] = presented;
  }
  return depth;
}

OSErr openPictureCodec(std::span<const uint8_t> entry, int threadCount, PictureCodec& codec, int reorderDepth,
                       StartPicture* start) {
  codec = PictureCodec{};
  if (entry.empty()) return err::badFormat;
  formats::VideoDescription description;
  if (const formats::Result e = formats::readVideoDescription(entry, description); e != formats::Result::ok)
    return toOSErr(e);
  const formats::VideoCodec* known = formats::findVideoCodec(description.format);
  if (known == nullptr) return err::noCodec;
  AVCodecID codecId = known->codecId;
  const auto configuration = formats::decoderConfiguration(entry, description, *known, codecId);
  const AVCodec* decoder = avcodec_find_decoder(codecId);
  if (decoder == nullptr) return err::noCodec;

  CodecContextOwner context(avcodec_alloc_context3(decoder));
  if (!context) return err::memFull;
  context->codec_tag = codecTag(description.format);
  context->width = description.width;
  context->height = description.height;
  codec.hasPalette = formats::descriptionPalette(entry, description, *known, codec.palette);
  // Indexed depths reach the decoder as plain bits per pixel once the palette says the greys.
  context->bits_per_coded_sample =
      codec.hasPalette && description.depth > 32 ? description.depth - 32 : description.depth;
  if (!configuration.empty()) {
    if (configuration.size() > size_t(INT_MAX) - AV_INPUT_BUFFER_PADDING_SIZE) return err::badFormat;
    context->extradata = static_cast<uint8_t*>(av_mallocz(configuration.size() + AV_INPUT_BUFFER_PADDING_SIZE));
    if (context->extradata == nullptr) return err::memFull;
    std::memcpy(context->extradata, configuration.data(), configuration.size());
    context->extradata_size = int(configuration.size());
  }
  // libavcodec's H.264 decoder takes has_b_frames as the least reorder depth; the other decoders
  // read theirs from the stream.
  if (codecId == AV_CODEC_ID_H264 && reorderDepth > 0) context->has_b_frames = reorderDepth;
  context->thread_count = threadCount;
  context->thread_type = FF_THREAD_FRAME | FF_THREAD_SLICE;
  const bool standAlone = standAlonePictures(*decoder, codec.hasPalette);
  if ((decoder->capabilities & AV_CODEC_CAP_DR1) != 0) {
    if (standAlone) {
      context->get_buffer2 = blackPictureBuffer;
    } else if (start != nullptr && start->picture && start->picture->data[0] != nullptr &&
               (decoder->capabilities & AV_CODEC_CAP_FRAME_THREADS) == 0) {
      start->given = false;
      context->opaque = start;
      context->get_buffer2 = startPictureBuffer;
    }
  }
  if (const int result = avcodec_open2(context.get(), decoder, nullptr); result < 0) {
    return result == AVERROR(ENOMEM) ? err::memFull : err::codecFailed;
  }
  codec.picturesStandAlone = standAlone;
  codec.width = description.width;
  codec.height = description.height;
  codec.context = std::move(context);
  return err::noErr;
}

OSErr SamplePackets::read(const VideoSampleSource& source, uint32_t index, AVPacket* packet) {
  av_packet_unref(packet);
  const size_t capacityBefore = bytes_.capacity();
  if (!source.readSample(index, bytes_)) return err::ioErr;
  const size_t size = bytes_.size();
  // When a sample outgrew the buffer, leave room for twice its size: a slightly larger key frame
  // later on then needs no new buffer, so the buffer grows only a few times over a whole track.
  if (bytes_.capacity() != capacityBefore && bytes_.capacity() < 2 * size) bytes_.reserve(2 * size);
  if (size > size_t(INT_MAX) - AV_INPUT_BUFFER_PADDING_SIZE) return err::codecFailed;
  const size_t needed = size + AV_INPUT_BUFFER_PADDING_SIZE;
  if (!pool_ || poolSize_ < needed) {
    // A larger sample replaces the pool (the old one goes when its last buffer comes back); the
    // new buffers are at least twice the old, so the pool is replaced only a few times.
    const size_t poolSize = std::max(needed, std::min(poolSize_ * 2, size_t(INT_MAX)));
    pool_.reset(av_buffer_pool_init(poolSize, nullptr));
    if (!pool_) {
      poolSize_ = 0;
      return err::memFull;
    }
    poolSize_ = poolSize;
  }
  AVBufferRef* buffer = av_buffer_pool_get(pool_.get());
  if (buffer == nullptr) return err::memFull;
  // An empty sample has no bytes to copy (and its span may point nowhere).
  if (size > 0) std::memcpy(buffer->data, bytes_.data(), size);
  std::memset(buffer->data + size, 0, AV_INPUT_BUFFER_PADDING_SIZE);
  packet->buf = buffer;
  packet->data = buffer->data;
  packet->size = int(size);
  packet->pts = index;
  packet->dts = AV_NOPTS_VALUE;
  packet->flags = source.sample(index).sync ? AV_PKT_FLAG_KEY : 0;
  return err::noErr;
}

}  // namespace orva::platform::video
