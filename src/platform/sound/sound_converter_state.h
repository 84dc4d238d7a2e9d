// The sound converter object behind the operations of sound_converter.h: what was asked for, the
// state of a conversion, and the codec, resampler and buffers it reuses. Its work is in files of
// one job each: sound_converter.cpp (the operations, opening, information, beginning),
// sound_fill_loop.cpp (blocks from the fill callback, the fill loop, the end),
// sound_decoding.cpp (any format to 16-bit PCM) and sound_encoding.cpp (16-bit PCM to a target
// format of the encoding table).
#pragma once

#include <cmath>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/samplefmt.h>
#include <libswresample/swresample.h>
}

#include "platform/formats/sound_descriptions.h"
#include "platform/runtime/ffmpeg_owners.h"
#include "platform/sound/packet_encoder.h"
#include "platform/sound/sound_converter.h"

namespace orva::platform {

// The owners of libavcodec's objects are the platform's (ffmpeg_owners.h); libswresample's
// and the sample fifo's are the sound converter's alone.
struct ResamplerDeleter {
  void operator()(SwrContext* resampler) const { swr_free(&resampler); }
};
struct FifoDeleter {
  void operator()(AVAudioFifo* fifo) const { av_audio_fifo_free(fifo); }
};
using ResamplerPtr = std::unique_ptr<SwrContext, ResamplerDeleter>;
using FifoPtr = std::unique_ptr<AVAudioFifo, FifoDeleter>;

constexpr FourCC kSowt = fourCC("sowt");

inline int rateInHertz(double rate) { return int(std::lround(rate)); }

// A format the encoding direction makes: the encoder that owns its packets and how they are
// described. A further target is a row of the table in sound_encoding.cpp and an encoder of its
// own (packet_encoder.h).
struct EncodingTarget {
  FourCC format = 0;
  std::unique_ptr<PacketEncoder> (*makeEncoder)() = nullptr;
  int largestChannels = 0;
  // Answered under kSoundInfoPacketInformation.
  int16_t compressionId = 0;
  uint16_t bytesPerSample = 0;
};

// The row of a target format, or null for a format nothing here encodes.
const EncodingTarget* findEncodingTarget(FourCC format);

class SoundConverter {
 public:
  static OSErr open(const SoundBufferRecord& source, const SoundBufferRecord& target,
                    std::unique_ptr<SoundConverter>& out);

  OSErr bufferSizes(int32_t inputBytes, int32_t* inputFrames, int32_t* inputBytesTaken, int32_t* outputBytes);
  OSErr begin();
  OSErr end(uint8_t* buffer, int32_t* frames, int32_t* bytes);
  OSErr getInfo(FourCC code, void* answer);
  OSErr setInfo(FourCC code, const void* value);
  OSErr fill(SoundConverterFillProc fillProc, void* user, uint8_t* output, uint32_t capacity, int32_t* bytes,
             int32_t* frames, int32_t* flags);

 private:
  enum class Produced { some, yield, failed };
  enum class Fed { packet, yield, noInput, failed };

  // Set-up.
  OSErr setSourceGeometry(const formats::SoundPacketGeometry& geometry);
  OSErr takeWave(const SoundInfoBytes* wave);
  OSErr beginDecoding();
  OSErr beginEncoding();
  bool encoding() const { return target_ != nullptr; }
  uint32_t outputUnit() const { return encoding() ? packetBytes() : uint32_t(2 * targetChannels_); }
  uint32_t packetBytes() const { return encoder_->packetBytes(targetChannels_); }
  bool configureResampler(AVSampleFormat format, int rate, int channels, AVSampleFormat outFormat, int outRate,
                          int outChannels);

  // The conversion.
  OSErr convert(SoundConverterFillProc fillProc, void* user, uint8_t* output, uint32_t capacity, uint32_t& written,
                bool& more);
  Produced produce(SoundConverterFillProc fillProc, void* user);
  bool takeBlock(SoundConverterFillProc fillProc, void* user, bool& yielded);
  // Decoding.
  Produced produceDecoded(SoundConverterFillProc fillProc, void* user);
  Fed feedDecoder(SoundConverterFillProc fillProc, void* user);
  bool sendPacket(const uint8_t* data, size_t size);
  bool convertDecodedFrame(const AVFrame& frame);
  // Encoding.
  Produced produceEncoded(SoundConverterFillProc fillProc, void* user);
  bool resampleIntoFifo(const uint8_t* interleaved, int frames);
  bool flushResamplerIntoFifo();
  bool encodeFromFifo(int frames);
  bool flushEncoder();

  // What was asked for.
  const EncodingTarget* target_ = nullptr;  // encoding: the target's row; decoding: null
  std::unique_ptr<PacketEncoder> encoder_;  // encoding: the target's encoder
  formats::SoundPacketGeometry source_;
  AVCodecID sourceCodec_ = AV_CODEC_ID_NONE;
  std::vector<uint8_t> extradata_;
  int targetChannels_ = 0;
  int targetRate_ = 0;
  int64_t largestOutputAnswer_ = 0;
  int64_t largestInputAnswer_ = 0;

  // State of the conversion.
  bool begun_ = false;
  bool ended_ = false;       // the end was asked for: no more output
  bool inputEnded_ = false;  // the fill callback has no more input
  bool drained_ = false;     // decoding: codec and resampler have given everything;
                             // encoding: every whole packet is out
  bool flushSent_ = false;
  bool resamplerFlushed_ = false;
  // Decoding: source frames still to drop from the start of the decoded sound.
  int64_t framesToSkip_ = 0;
  int consecutiveErrors_ = 0;

  // The block being taken apart.
  const uint8_t* block_ = nullptr;
  size_t blockBytes_ = 0;
  size_t blockOffset_ = 0;
  // The current block's, copied from its record: the array they came in belongs to the caller's
  // media and may be gone before the conversion ends (a session disposes of its movie first).
  // The capacity is kept, so steady reading allocates nothing.
  std::vector<uint32_t> packetSizes_;
  size_t packetIndex_ = 0;
  std::vector<uint8_t> carry_;  // a packet (decoding) or frame (encoding) cut by a block boundary
  size_t carryBytes_ = 0;

  // Converted output waiting to be copied out.
  std::vector<uint8_t> staging_;
  size_t stagingRead_ = 0;
  size_t stagingEnd_ = 0;

  CodecContextOwner codec_;
  FrameOwner frame_;
  PacketOwner packet_;
  ResamplerPtr resampler_;
  AVSampleFormat resamplerInFormat_ = AV_SAMPLE_FMT_NONE;
  int resamplerInRate_ = 0;
  int resamplerInChannels_ = 0;
  // Encoding: resampled samples wait in the fifo for whole packets.
  FifoPtr fifo_;
  AVSampleFormat encodedFormat_ = AV_SAMPLE_FMT_NONE;  // of the fifo: what the encoder takes
  std::vector<uint8_t> resampled_;                     // planes one after the other
  int resampledCapacity_ = 0;                          // frames
  int sliceFrames_ = 0;                                // input frames resampled at once
};

}  // namespace orva::platform
