#include "platform/video/image_compression.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "platform/runtime/operation.h"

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
  if (const OSErr e = enterOperation(kSelFindCompressor)) return e;
  for (const CompressorEntry& entry : kCompressors) {
    if (entry.codecType != codecType) continue;
    if (avcodec_find_encoder(entry.codecId) == nullptr) break;
    if (compressor) *compressor = int32_t(codecType);
    if (decompressor && avcodec_find_decoder(entry.codecId) != nullptr) *decompressor = int32_t(codecType);
    return err::noErr;
  }
  return failOperation(kSelFindCompressor, err::noCodec);
}

}  // namespace orva::platform
