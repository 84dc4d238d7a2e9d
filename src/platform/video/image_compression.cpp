/*
 * Answers two questions about compressing pictures: whether libavcodec has an encoder for a codec
 * type, and how many bytes one compressed frame may take. Both functions clear their outputs
 * before the refusal check, so a caller that ignores the error reads 0, and both report failures
 * through failOperation under their own selector.
 */
#include "platform/video/image_compression.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "platform/runtime/operation.h"
#include "platform/video/mpeg4_encoder.h"

namespace orva::platform {
namespace {

// Four-character codes the platform can compress to, and the libavcodec encoder for each.
struct CompressorEntry {
  FourCC codecType;
  AVCodecID codecId;
};
constexpr CompressorEntry kCompressors[] = {
    {kCodecMpeg4Video, AV_CODEC_ID_MPEG4},
};

}  // namespace

OSErr findCompressor(FourCC codecType, int32_t /*specifier*/, int32_t* compressor, int32_t* decompressor) {
  if (compressor) *compressor = 0;
  if (decompressor) *decompressor = 0;
  if (const OSErr e = operationRefusal(kSelFindCompressor)) return e;
  for (const CompressorEntry& entry : kCompressors) {
    if (entry.codecType != codecType) continue;
    if (avcodec_find_encoder(entry.codecId) == nullptr) break;
    if (compressor) *compressor = int32_t(codecType);
    // A missing decoder is no failure: the look-up still succeeds and *decompressor stays 0.
    if (decompressor && avcodec_find_decoder(entry.codecId) != nullptr) *decompressor = int32_t(codecType);
    return err::noErr;
  }
  return failOperation(kSelFindCompressor, err::noCodec);
}

OSErr maxCompressionSize(PixMap src, const Rect* srcRect, int16_t /*colorDepth*/, int32_t /*quality*/, FourCC codecType,
                         int32_t /*codec*/, int32_t* size) {
  if (size) *size = 0;
  if (const OSErr e = operationRefusal(kSelMaxCompressionSize)) return e;
  if (src == nullptr || srcRect == nullptr || size == nullptr)
    return failOperation(kSelMaxCompressionSize, err::paramErr);
  if (codecType != kCodecMpeg4Video) return failOperation(kSelMaxCompressionSize, err::noCodec);
  // Widened before subtracting, so that extreme coordinates cannot overflow.
  const int64_t width = int64_t(srcRect->right) - srcRect->left;
  const int64_t height = int64_t(srcRect->bottom) - srcRect->top;
  if (width <= 0 || height <= 0) return failOperation(kSelMaxCompressionSize, err::paramErr);
  // The bound counts whole macroblocks: 854x480 gives 54 x 30 = 1620 of them, so 1620 x 3100 +
  // 10000 = 5032000 bytes. src is only checked for null, since its pixels do not affect the
  // result.
  const int64_t bound = video::mpeg4FrameSizeBound(width, height);
  if (bound > INT32_MAX) return failOperation(kSelMaxCompressionSize, err::paramErr);
  *size = int32_t(bound);
  return err::noErr;
}

}  // namespace orva::platform
