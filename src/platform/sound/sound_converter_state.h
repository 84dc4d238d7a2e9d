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
#include <span>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/samplefmt.h>
#include <libswresample/swresample.h>
}

#include "codecs/qdm2/encoder.h"
#include "platform/movie/sound_descriptions.h"
#include "platform/runtime/ffmpeg_owners.h"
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

// A format the encoding direction makes: its fixed packets and how they are described. A second
// target is a row of the table in sound_encoding.cpp. Everything that talks to the encoder is
// there too, in encoderAvailable, SoundConverter::openEncoder (which also names the sample format
// the fifo holds), encodeFromFifo (one packet) and flushEncoder (the end): an encoder of our own
// instead of libavcodec's is a branch in each.
struct EncodingTarget {
  FourCC format = 0;
  AVCodecID encoder = AV_CODEC_ID_NONE;  // libavcodec's encoder; none: our own (src/codecs)
  int framesPerPacket = 0;               // PCM frames in one packet
  int bytesPerChannelPacket = 0;         // bytes of one packet of one channel; 0: as configured
  int largestChannels = 0;
  // Answered under kSoundInfoPacketInformation.
  int16_t compressionId = 0;
  uint16_t bytesPerSample = 0;
};

// The row of a target format, or null for a format nothing here encodes.
const EncodingTarget* findEncodingTarget(FourCC format);
// Whether the target's encoder is there to be opened.
bool encoderAvailable(const EncodingTarget& target);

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
  OSErr setSourceGeometry(const SoundPacketGeometry& geometry);
  OSErr takeWave(const SoundInfoBytes* wave);
  OSErr beginDecoding();
  OSErr beginEncoding();
  OSErr openEncoder();
  bool encoding() const { return target_ != nullptr; }
  uint32_t outputUnit() const { return encoding() ? packetBytes() : uint32_t(2 * targetChannels_); }
  uint32_t packetBytes() const {
    return target_->bytesPerChannelPacket > 0 ? uint32_t(target_->bytesPerChannelPacket * targetChannels_)
                                              : uint32_t(qdm2_.packetBytes());
  }
  // Frames a decoder of the target gives before the first input frame: the leading silence the
  // encoder puts before the input, and the decoder's delay.
  int32_t primingFrames() const;
  int32_t leadingSilenceFrames() const;
  // Frames by which a decoder of the target gives each input frame late.
  int32_t decoderDelayFrames() const;
  // The codec's configuration bytes ("evaw"), for a target that needs them.
  OSErr takeEncoderConfiguration(const SoundInfoBytes* bytes);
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
  bool drainEncoder();

  // What was asked for.
  const EncodingTarget* target_ = nullptr;  // encoding: the target's row; decoding: null
  SoundPacketGeometry source_;
  AVCodecID sourceCodec_ = AV_CODEC_ID_NONE;
  std::vector<uint8_t> extradata_;
  int targetChannels_ = 0;
  int targetRate_ = 0;
  int64_t largestOutputAnswer_ = 0;
  int64_t largestInputAnswer_ = 0;

  // State of the conversion.
  bool begun_ = false;
  bool ended_ = false;        // the end was asked for: no more output
  bool inputEnded_ = false;   // the fill callback has no more input
  bool drained_ = false;      // decoding: codec and resampler have given everything;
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
  // Encoding to QDesign Music 2 with our own encoder: it takes whole packets of mono samples.
  codecs::qdm2::Encoder qdm2_;
  std::vector<int16_t> packetSamples_;
  int64_t qdm2FramesIn_ = 0;     // frames of input encoded, the leading silence included, without the padding
  int64_t qdm2FramesOut_ = 0;    // frames the packets made so far hold
  bool encodeQdm2Packet();
  FifoPtr fifo_;
  AVSampleFormat encodedFormat_ = AV_SAMPLE_FMT_NONE;  // of the fifo: what the encoder takes
  std::vector<uint8_t> resampled_;  // planes one after the other
  int resampledCapacity_ = 0;       // frames
};

}  // namespace orva::platform
