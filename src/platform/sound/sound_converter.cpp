#include "platform/sound/sound_converter.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/channel_layout.h>
#include <libavutil/mem.h>
#include <libavutil/samplefmt.h>
#include <libswresample/swresample.h>
}

#include "platform/container/extension_atoms.h"
#include "platform/movie/sound_descriptions.h"
#include "platform/movie/sound_formats.h"
#include "platform/runtime/ffmpeg_owners.h"
#include "platform/runtime/operation.h"
#include "platform/sound/sound_codecs.h"

namespace orva::platform {
namespace {

using container::AtomStep;
using container::AtomView;
using sound::PacketKind;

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
constexpr FourCC kIma4 = fourCC("ima4");
constexpr int kImaFramesPerPacket = 64;
constexpr int kImaBytesPerChannelPacket = 34;

// PCM is handed to its decoder in packets of at most this many frames, which bounds the frames
// of one decoded frame (and so the buffers).
constexpr uint32_t kPcmFramesPerPacket = 4096;
// Frames of input the resampler is given at once when encoding.
constexpr int kEncodeSliceFrames = 4096;
// Largest answer to the buffer-size question for variable-size sources.
constexpr int64_t kLargestVariableOutputAnswer = 4 << 20;
// A "wave" value is read up to its terminator, never further than this.
constexpr size_t kLargestWaveWalk = 1 << 20;
// Consecutive decode errors after which the conversion fails instead of skipping packets.
constexpr int kMostConsecutiveDecodeErrors = 64;

int rateInHertz(double rate) { return int(std::lround(rate)); }

// Bytes of a QCELP packet from its rate byte (full, half, quarter, eighth rate, blank).
uint32_t qcelpPacketBytes(uint8_t rate) {
  switch (rate) {
    case 4: return 35;
    case 3: return 17;
    case 2: return 8;
    case 1: return 4;
    default: return 1;
  }
}

// Reads a descriptor of an "esds": tag, then a length of one to four bytes of 7 bits each.
bool readDescriptor(std::span<const uint8_t>& rest, uint8_t& tag, std::span<const uint8_t>& body) {
  if (rest.size() < 2) return false;
  tag = rest[0];
  size_t at = 1;
  uint32_t length = 0;
  for (int i = 0; i < 4; ++i) {
    if (at >= rest.size()) return false;
    const uint8_t b = rest[at++];
    length = (length << 7) | (b & 0x7F);
    if ((b & 0x80) == 0) break;
  }
  if (length > rest.size() - at) return false;
  body = rest.subspan(at, length);
  rest = rest.subspan(at + length);
  return true;
}

// The decoder-specific information and object type of an "esds" payload (after its version and
// flags), ES_Descriptor → DecoderConfigDescriptor → DecoderSpecificInfo (ISO/IEC 14496-1 7.2.6).
bool parseEsds(std::span<const uint8_t> payload, uint8_t& objectType, std::span<const uint8_t>& specificInfo) {
  if (payload.size() < 4) return false;
  std::span<const uint8_t> rest = payload.subspan(4);
  uint8_t tag = 0;
  std::span<const uint8_t> body;
  if (!readDescriptor(rest, tag, body)) return false;
  if (tag == 0x03) {
    // ES_ID, flags, then the optional dependency, URL and OCR fields.
    if (body.size() < 3) return false;
    const uint8_t flags = body[2];
    size_t at = 3;
    if (flags & 0x80) at += 2;
    if ((flags & 0x40) && at < body.size()) at += 1 + body[at];
    if (flags & 0x20) at += 2;
    if (at > body.size()) return false;
    rest = body.subspan(at);
    if (!readDescriptor(rest, tag, body)) return false;
  }
  if (tag != 0x04 || body.size() < 13) return false;
  objectType = body[0];
  specificInfo = {};
  std::span<const uint8_t> inner = body.subspan(13);
  while (readDescriptor(inner, tag, body))
    if (tag == 0x05) {
      specificInfo = body;
      break;
    }
  return true;
}

// Copies data into a codec context's extradata (owned and freed by the context).
bool setExtradata(AVCodecContext* context, const std::vector<uint8_t>& data) {
  if (data.empty()) return true;
  context->extradata = static_cast<uint8_t*>(av_mallocz(data.size() + AV_INPUT_BUFFER_PADDING_SIZE));
  if (context->extradata == nullptr) return false;
  std::memcpy(context->extradata, data.data(), data.size());
  context->extradata_size = int(data.size());
  return true;
}

}  // namespace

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
  OSErr takeWave(const uint8_t* bytes);
  OSErr beginDecoding();
  OSErr beginEncoding();
  uint32_t outputUnit() const { return encoding_ ? packetBytes() : uint32_t(2 * targetChannels_); }
  uint32_t packetBytes() const { return uint32_t(kImaBytesPerChannelPacket * targetChannels_); }

  // The conversion.
  OSErr convert(SoundConverterFillProc fillProc, void* user, uint8_t* output, uint32_t capacity, uint32_t& written,
                bool& more);
  Produced produce(SoundConverterFillProc fillProc, void* user);
  bool takeBlock(SoundConverterFillProc fillProc, void* user, bool& yielded);
  Produced produceDecoded(SoundConverterFillProc fillProc, void* user);
  Fed feedDecoder(SoundConverterFillProc fillProc, void* user);
  bool sendPacket(const uint8_t* data, size_t size);
  bool convertDecodedFrame(const AVFrame& frame);
  bool configureResampler(AVSampleFormat format, int rate, int channels, AVSampleFormat outFormat, int outRate,
                          int outChannels);
  Produced produceEncoded(SoundConverterFillProc fillProc, void* user);
  bool resampleIntoFifo(const uint8_t* interleaved, int frames);
  bool flushResamplerIntoFifo();
  bool encodeFromFifo(int frames);
  bool drainEncoder();

  // What was asked for.
  bool encoding_ = false;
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
  std::span<const uint32_t> packetSizes_;  // the current block's, from its record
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
  std::vector<uint8_t> resampled_;  // planes one after the other
  int resampledCapacity_ = 0;       // frames
};

OSErr SoundConverter::open(const SoundBufferRecord& source, const SoundBufferRecord& target,
                           std::unique_ptr<SoundConverter>& out) {
  auto converter = std::make_unique<SoundConverter>();
  if (target.channels <= 0 || target.sampleRate < 0x00010000) return err::badFormat;
  converter->targetChannels_ = target.channels;
  converter->targetRate_ = rateInHertz(target.sampleRate / 65536.0);

  if (target.format == kSowt) {
    if (target.sampleSize != 16) return err::badFormat;
    sound::DescriptionFields fields;
    fields.format = source.format;
    fields.channels = source.channels > 0 ? uint32_t(source.channels) : 0;
    fields.sampleSize = source.sampleSize > 0 ? uint32_t(source.sampleSize) : 0;
    fields.sampleRate = source.sampleRate / 65536.0;
    // A record cannot carry the flags of "lpcm": taken as signed big-endian integers until the
    // geometry says otherwise.
    if (source.format == fourCC("lpcm")) fields.lpcmFlags = kLpcmSignedInteger | kLpcmBigEndian | kLpcmPacked;
    if (sound::findSoundFormat(source.format) == nullptr) return err::noCodec;
    SoundPacketGeometry geometry;
    if (const OSErr e = sound::resolveGeometry(fields, false, geometry)) return e;
    if (const OSErr e = converter->setSourceGeometry(geometry)) return e;
  } else if (target.format == kIma4) {
    if (source.format != kSowt || source.sampleSize != 16 || source.channels <= 0 || source.sampleRate < 0x00010000)
      return err::badFormat;
    if (target.channels > 2) return err::badFormat;
    converter->encoding_ = true;
    converter->source_.format = kSowt;
    converter->source_.channels = uint32_t(source.channels);
    converter->source_.bitsPerSample = 16;
    converter->source_.sampleRate = source.sampleRate / 65536.0;
    converter->source_.framesPerPacket = 1;
    converter->source_.bytesPerPacket = 2 * uint32_t(source.channels);
    converter->source_.littleEndian = true;
    if (avcodec_find_encoder(AV_CODEC_ID_ADPCM_IMA_QT) == nullptr) return err::noCodec;
  } else {
    return err::noCodec;
  }
  out = std::move(converter);
  return err::noErr;
}

OSErr SoundConverter::setSourceGeometry(const SoundPacketGeometry& geometry) {
  if (geometry.channels == 0 || geometry.channels > sound::kLargestChannels) return err::badFormat;
  if (!(geometry.sampleRate >= 1.0) || geometry.sampleRate > 1e7) return err::badFormat;
  const sound::SoundFormat* row = sound::findSoundFormat(geometry.format);
  if (row == nullptr) return err::noCodec;
  const AVCodecID codec = sound::soundDecoderFor(geometry);
  if (row->kind == PacketKind::pcm && (codec == AV_CODEC_ID_NONE || geometry.bytesPerPacket == 0)) return err::badFormat;
  if (!geometry.onePacketPerSample && row->kind != PacketKind::described &&
      (geometry.framesPerPacket == 0 || geometry.bytesPerPacket == 0))
    return err::badFormat;
  if (geometry.framesPerPacket > sound::kLargestFramesPerPacket || geometry.bytesPerPacket > sound::kLargestBytesPerPacket)
    return err::badFormat;
  if (avcodec_find_decoder(codec) == nullptr) return err::noCodec;
  source_ = geometry;
  sourceCodec_ = codec;
  return err::noErr;
}

OSErr SoundConverter::takeWave(const uint8_t* bytes) {
  if (bytes == nullptr) return err::paramErr;
  // The bytes end at their terminator (copySoundDescriptionExtension always leaves one).
  std::span<const uint8_t> rest(bytes, kLargestWaveWalk);
  AtomView atom;
  bool used = false;
  bool sawEsds = false;
  AtomStep step;
  while ((step = container::nextAtom(rest, atom)) == AtomStep::atom) {
    switch (atom.type) {
      case fourCC("enda"):
        if (source_.format == fourCC("in24") || source_.format == fourCC("in32") ||
            source_.format == fourCC("fl32") || source_.format == fourCC("fl64")) {
          if (atom.payload.size() >= 2) {
            SoundPacketGeometry geometry = source_;
            geometry.littleEndian = container::readBig16(atom.payload.data()) == 1;
            if (const OSErr e = setSourceGeometry(geometry)) return e;
            used = true;
          }
        }
        break;
      case fourCC("esds"): {
        if (source_.format != fourCC("mp4a")) break;
        sawEsds = true;
        uint8_t objectType = 0;
        std::span<const uint8_t> info;
        if (!parseEsds(atom.payload, objectType, info)) return err::badFormat;
        // MPEG-1/2 audio object types carry MP3 inside "mp4a".
        sourceCodec_ = (objectType == 0x69 || objectType == 0x6B) ? AV_CODEC_ID_MP3 : AV_CODEC_ID_AAC;
        extradata_.assign(info.begin(), info.end());
        used = true;
        break;
      }
      case fourCC("alac"):
        // The cookie, header included, is what the decoder expects; a stub of the sample entry
        // inside "wave" is shorter than one.
        if (source_.format == fourCC("alac") && atom.whole.size() >= 36) {
          extradata_.assign(atom.whole.begin(), atom.whole.end());
          used = true;
        }
        break;
      case fourCC("glbl"):
        extradata_.assign(atom.payload.begin(), atom.payload.end());
        used = true;
        break;
      default: break;
    }
  }
  if (source_.format == fourCC("QDM2") || source_.format == fourCC("QDMC")) {
    if (step != AtomStep::terminator) return err::badFormat;
    // The decoder reads "frma" and "QDCA" itself: the whole payload, terminator included.
    const size_t walked = size_t(rest.data() - bytes) + container::kAtomHeaderSize;
    extradata_.assign(bytes, bytes + walked);
    uint32_t frames = 0, packet = 0;
    if (source_.framesPerPacket == 0 && sound::qdcaGeometry(std::span<const uint8_t>(bytes, walked), frames, packet)) {
      if (frames > sound::kLargestFramesPerPacket || packet > sound::kLargestBytesPerPacket) return err::badFormat;
      source_.framesPerPacket = frames;
      source_.bytesPerPacket = packet;
    }
    used = true;
  }
  if (source_.format == fourCC("mp4a") && !sawEsds) return err::badFormat;
  return used ? err::noErr : err::unknownInfo;
}

OSErr SoundConverter::setInfo(FourCC code, const void* value) {
  switch (code) {
    case kSoundInfoVariableBitRate: return err::noErr;
    case kSoundInfoSkipSourceFrames: {
      if (encoding_) return err::unknownInfo;
      if (value == nullptr) return err::paramErr;
      const int64_t frames = *static_cast<const int64_t*>(value);
      if (frames < 0) return err::paramErr;
      framesToSkip_ = frames;
      return err::noErr;
    }
    case kSoundInfoWave:
      if (encoding_) return err::unknownInfo;
      if (begun_) return err::paramErr;
      return takeWave(static_cast<const uint8_t*>(value));
    case kSoundInfoSourceGeometry: {
      if (encoding_) return err::unknownInfo;
      if (begun_) return err::paramErr;
      if (value == nullptr) return err::paramErr;
      return setSourceGeometry(*static_cast<const SoundPacketGeometry*>(value));
    }
    case kSoundInfoOutputRate: {
      if (value == nullptr) return err::paramErr;
      if (begun_) return err::paramErr;
      const UnsignedFixed rate = *static_cast<const UnsignedFixed*>(value);
      if (rate < 0x00010000) return err::badFormat;
      targetRate_ = rateInHertz(rate / 65536.0);
      return err::noErr;
    }
    case kSoundInfoOutputChannels: {
      if (value == nullptr) return err::paramErr;
      if (begun_) return err::paramErr;
      const int16_t channels = *static_cast<const int16_t*>(value);
      if (channels <= 0 || (encoding_ && channels > 2)) return err::badFormat;
      targetChannels_ = channels;
      return err::noErr;
    }
    case kSoundInfoEncoderConfiguration:
      // IMA 4:1 has no configuration to take.
      return encoding_ ? err::noErr : err::unknownInfo;
    default: return err::unknownInfo;
  }
}

OSErr SoundConverter::getInfo(FourCC code, void* answer) {
  if (answer == nullptr) return err::paramErr;
  switch (code) {
    case kSoundInfoDeliveredRate:
      *static_cast<UnsignedFixed*>(answer) = UnsignedFixed(targetRate_) << 16;
      return err::noErr;
    case kSoundInfoPacketInformation: {
      if (!encoding_) return err::unknownInfo;
      auto* information = static_cast<SoundPacketInformation*>(answer);
      // QuickTime's own IMA 4:1 tracks: compression ID 0, one table sample per PCM frame.
      information->compressionId = 0;
      information->samplesPerPacket = kImaFramesPerPacket;
      information->bytesPerPacket = kImaBytesPerChannelPacket;
      information->bytesPerSample = 2;
      return err::noErr;
    }
    case kSoundInfoLargestPacket:
      if (!encoding_) return err::unknownInfo;
      *static_cast<uint32_t*>(answer) = packetBytes();
      return err::noErr;
    default: return err::unknownInfo;
  }
}

OSErr SoundConverter::bufferSizes(int32_t inputBytes, int32_t* inputFrames, int32_t* inputBytesTaken,
                                  int32_t* outputBytes) {
  if (inputBytes < 0) return err::paramErr;
  const double ratio = double(targetRate_) / source_.sampleRate;
  int64_t framesIn = 0, bytesTaken = inputBytes, output = 0;
  if (encoding_) {
    const int64_t frameBytes = source_.bytesPerPacket;
    framesIn = inputBytes / frameBytes;
    bytesTaken = framesIn * frameBytes;
    // The resampler's delay can come out with any block, and a partial packet waits.
    const int64_t framesOut = int64_t(std::ceil(double(framesIn) * ratio)) + 64;
    output = (framesOut / kImaFramesPerPacket + 2) * packetBytes();
  } else if (source_.onePacketPerSample) {
    // Any packet may be tiny; count one per 16 bytes.
    const int64_t packets = inputBytes / 16 + 1;
    framesIn = packets * std::max<uint32_t>(source_.framesPerPacket, 1024);
    output = std::min<int64_t>(kLargestVariableOutputAnswer,
                               (int64_t(std::ceil(double(framesIn) * ratio)) + 64) * 2 * targetChannels_);
  } else {
    if (source_.framesPerPacket == 0 || source_.bytesPerPacket == 0) return err::badFormat;
    // A packet begun in the block before completes in this one.
    const int64_t packets = inputBytes / source_.bytesPerPacket + 1;
    framesIn = packets * source_.framesPerPacket;
    output = (int64_t(std::ceil(double(framesIn) * ratio)) + 64) * 2 * targetChannels_;
  }
  if (framesIn > INT32_MAX || output > INT32_MAX) return err::paramErr;
  if (inputFrames) *inputFrames = int32_t(framesIn);
  if (inputBytesTaken) *inputBytesTaken = int32_t(bytesTaken);
  if (outputBytes) *outputBytes = int32_t(output);
  largestOutputAnswer_ = std::max(largestOutputAnswer_, output);
  largestInputAnswer_ = std::max<int64_t>(largestInputAnswer_, bytesTaken);
  return err::noErr;
}

OSErr SoundConverter::begin() {
  if (begun_) return err::noErr;
  frame_.reset(av_frame_alloc());
  packet_.reset(av_packet_alloc());
  if (!frame_ || !packet_) return err::memFull;
  const OSErr e = encoding_ ? beginEncoding() : beginDecoding();
  if (e != err::noErr) {
    codec_.reset();
    return e;
  }
  begun_ = true;
  return err::noErr;
}

OSErr SoundConverter::beginDecoding() {
  if (!source_.onePacketPerSample && (source_.framesPerPacket == 0 || source_.bytesPerPacket == 0))
    return err::badFormat;
  const AVCodec* decoder = avcodec_find_decoder(sourceCodec_);
  if (decoder == nullptr) return err::noCodec;
  codec_.reset(avcodec_alloc_context3(decoder));
  if (!codec_) return err::memFull;
  codec_->sample_rate = rateInHertz(source_.sampleRate);
  av_channel_layout_default(&codec_->ch_layout, int(source_.channels));
  codec_->bits_per_coded_sample = int(source_.bitsPerSample);
  if (!source_.onePacketPerSample) codec_->block_align = int(source_.bytesPerPacket);
  if (!setExtradata(codec_.get(), extradata_)) return err::memFull;
  if (avcodec_open2(codec_.get(), decoder, nullptr) < 0) return err::codecFailed;

  // Room for the output of the largest frame the decoder is expected to give; a larger one
  // grows the buffer once.
  const uint32_t framesPerDecode =
      sound::findSoundFormat(source_.format)->kind == PacketKind::pcm ? kPcmFramesPerPacket
                                                                      : std::max<uint32_t>(source_.framesPerPacket, 4096);
  const double ratio = double(targetRate_) / source_.sampleRate;
  staging_.resize((size_t(std::ceil(framesPerDecode * ratio)) + 1024) * 2 * size_t(targetChannels_));
  carry_.resize(source_.onePacketPerSample ? 0 : source_.bytesPerPacket);
  return err::noErr;
}

OSErr SoundConverter::beginEncoding() {
  const AVCodec* encoder = avcodec_find_encoder(AV_CODEC_ID_ADPCM_IMA_QT);
  if (encoder == nullptr) return err::noCodec;
  codec_.reset(avcodec_alloc_context3(encoder));
  if (!codec_) return err::memFull;
  codec_->sample_rate = targetRate_;
  av_channel_layout_default(&codec_->ch_layout, targetChannels_);
  codec_->sample_fmt = encoder->sample_fmts ? encoder->sample_fmts[0] : AV_SAMPLE_FMT_S16;
  if (avcodec_open2(codec_.get(), encoder, nullptr) < 0) return err::codecFailed;
  if (codec_->frame_size != kImaFramesPerPacket) return err::codecFailed;

  const int sourceRate = rateInHertz(source_.sampleRate);
  if (!configureResampler(AV_SAMPLE_FMT_S16, sourceRate, int(source_.channels), codec_->sample_fmt, targetRate_,
                          targetChannels_))
    return err::codecFailed;
  resampledCapacity_ = int(swr_get_out_samples(resampler_.get(), kEncodeSliceFrames)) + 1024;
  resampled_.resize(size_t(av_samples_get_buffer_size(nullptr, targetChannels_, resampledCapacity_,
                                                       codec_->sample_fmt, 1)));
  const int64_t inputFrames = std::max<int64_t>(largestInputAnswer_ / source_.bytesPerPacket, kEncodeSliceFrames);
  const int fifoFrames = int(std::ceil(double(inputFrames) * targetRate_ / sourceRate)) + 2048;
  fifo_.reset(av_audio_fifo_alloc(codec_->sample_fmt, targetChannels_, fifoFrames));
  if (!fifo_) return err::memFull;
  frame_->nb_samples = kImaFramesPerPacket;
  frame_->format = codec_->sample_fmt;
  frame_->sample_rate = targetRate_;
  if (av_channel_layout_copy(&frame_->ch_layout, &codec_->ch_layout) < 0 || av_frame_get_buffer(frame_.get(), 0) < 0)
    return err::memFull;
  staging_.resize(size_t(256) * packetBytes());
  carry_.resize(source_.bytesPerPacket);
  return err::noErr;
}

bool SoundConverter::configureResampler(AVSampleFormat format, int rate, int channels, AVSampleFormat outFormat,
                                        int outRate, int outChannels) {
  if (resampler_ && format == resamplerInFormat_ && rate == resamplerInRate_ && channels == resamplerInChannels_)
    return true;
  AVChannelLayout inLayout, outLayout;
  av_channel_layout_default(&inLayout, channels);
  av_channel_layout_default(&outLayout, outChannels);
  SwrContext* raw = nullptr;
  const int made = swr_alloc_set_opts2(&raw, &outLayout, outFormat, outRate, &inLayout, format, rate, 0, nullptr);
  av_channel_layout_uninit(&inLayout);
  av_channel_layout_uninit(&outLayout);
  ResamplerPtr resampler(raw);
  if (made < 0 || swr_init(resampler.get()) < 0) return false;
  resampler_ = std::move(resampler);
  resamplerInFormat_ = format;
  resamplerInRate_ = rate;
  resamplerInChannels_ = channels;
  return true;
}

// Takes the next block from the fill callback. False when there is no more input (or a yield:
// the callback handed out an empty block, and the fill returns what it has).
bool SoundConverter::takeBlock(SoundConverterFillProc fillProc, void* user, bool& yielded) {
  yielded = false;
  if (inputEnded_ || fillProc == nullptr) {
    inputEnded_ = true;
    return false;
  }
  SoundBufferRecord* record = nullptr;
  if (fillProc(&record, user) == 0 || record == nullptr) {
    inputEnded_ = true;
    return false;
  }
  int64_t bytes = 0;
  if (record->flags & kSoundBufferExtended)
    bytes = reinterpret_cast<const ExtendedSoundBufferRecord*>(record)->bufferSize;
  else if (record->sampleCount > 0)
    bytes = int64_t(bytesForFrames(source_, uint64_t(record->sampleCount)));
  if (bytes <= 0 || record->buffer == nullptr) {
    yielded = true;
    return false;
  }
  block_ = record->buffer;
  blockBytes_ = size_t(bytes);
  blockOffset_ = 0;
  if (!encoding_ && source_.onePacketPerSample) {
    // The sizes of the block's packets come with the block; without them it is one packet.
    packetSizes_ = {};
    if (record->flags & kSoundBufferExtended) {
      const auto& extended = *reinterpret_cast<const ExtendedSoundBufferRecord*>(record);
      if (extended.packetSizes != nullptr && extended.packetCount > 0)
        packetSizes_ = std::span<const uint32_t>(extended.packetSizes, size_t(extended.packetCount));
    }
    packetIndex_ = 0;
  }
  return true;
}

bool SoundConverter::sendPacket(const uint8_t* data, size_t size) {
  // Not reference-counted: libavcodec copies the bytes (with its padding), so the block may go.
  packet_->data = const_cast<uint8_t*>(data);
  packet_->size = int(size);
  const int sent = avcodec_send_packet(codec_.get(), packet_.get());
  packet_->data = nullptr;
  packet_->size = 0;
  if (sent == 0) {
    consecutiveErrors_ = 0;
    return true;
  }
  // A broken packet is skipped, as a player would; many in a row end the conversion.
  return ++consecutiveErrors_ < kMostConsecutiveDecodeErrors;
}

SoundConverter::Fed SoundConverter::feedDecoder(SoundConverterFillProc fillProc, void* user) {
  for (;;) {
    if (blockOffset_ >= blockBytes_) {
      bool yielded = false;
      if (!takeBlock(fillProc, user, yielded)) return yielded ? Fed::yield : Fed::noInput;
    }
    const uint8_t* data = block_ + blockOffset_;
    const size_t remaining = blockBytes_ - blockOffset_;
    if (source_.onePacketPerSample) {
      size_t size = remaining;
      if (packetIndex_ < packetSizes_.size())
        size = std::min<size_t>(packetSizes_[packetIndex_++], remaining);
      else if (source_.format == fourCC("Qclp"))
        size = std::min<size_t>(qcelpPacketBytes(data[0]), remaining);
      blockOffset_ += size;
      if (size == 0) continue;
      if (!sendPacket(data, size)) return Fed::failed;
      return Fed::packet;
    }
    const size_t packet = source_.bytesPerPacket;
    if (carryBytes_ > 0) {
      const size_t take = std::min(packet - carryBytes_, remaining);
      std::memcpy(carry_.data() + carryBytes_, data, take);
      carryBytes_ += take;
      blockOffset_ += take;
      if (carryBytes_ < packet) continue;
      carryBytes_ = 0;
      if (!sendPacket(carry_.data(), packet)) return Fed::failed;
      return Fed::packet;
    }
    if (remaining < packet) {
      std::memcpy(carry_.data(), data, remaining);
      carryBytes_ = remaining;
      blockOffset_ = blockBytes_;
      continue;
    }
    size_t packets = 1;
    if (sound::findSoundFormat(source_.format)->kind == PacketKind::pcm)
      packets = std::min<size_t>(remaining / packet, kPcmFramesPerPacket);
    blockOffset_ += packets * packet;
    if (!sendPacket(data, packets * packet)) return Fed::failed;
    return Fed::packet;
  }
}

bool SoundConverter::convertDecodedFrame(const AVFrame& frame) {
  if (!configureResampler(AVSampleFormat(frame.format), frame.sample_rate, frame.ch_layout.nb_channels,
                          AV_SAMPLE_FMT_S16, targetRate_, targetChannels_))
    return false;
  // Frames asked to be skipped (a codec's priming, or the run-up before a seek position) never
  // reach the resampler.
  const int skipped = int(std::min<int64_t>(framesToSkip_, frame.nb_samples));
  framesToSkip_ -= skipped;
  const int frames = frame.nb_samples - skipped;
  if (frames == 0) {
    stagingRead_ = 0;
    stagingEnd_ = 0;
    return true;
  }
  const uint8_t* planes[64];
  const int channels = frame.ch_layout.nb_channels;
  const bool planar = av_sample_fmt_is_planar(AVSampleFormat(frame.format)) != 0;
  const int planeCount = planar ? channels : 1;
  if (planeCount > int(std::size(planes))) return false;
  const size_t skipBytes = size_t(skipped) * size_t(av_get_bytes_per_sample(AVSampleFormat(frame.format))) *
                           size_t(planar ? 1 : channels);
  for (int p = 0; p < planeCount; ++p) planes[p] = frame.extended_data[p] + skipBytes;
  const size_t frameBytes = 2 * size_t(targetChannels_);
  const int needed = swr_get_out_samples(resampler_.get(), frames);
  if (needed < 0) return false;
  if (staging_.size() < size_t(needed) * frameBytes) staging_.resize(size_t(needed) * frameBytes);
  uint8_t* out = staging_.data();
  const int made = swr_convert(resampler_.get(), &out, int(staging_.size() / frameBytes), planes, frames);
  if (made < 0) return false;
  stagingRead_ = 0;
  stagingEnd_ = size_t(made) * frameBytes;
  return true;
}

SoundConverter::Produced SoundConverter::produceDecoded(SoundConverterFillProc fillProc, void* user) {
  for (;;) {
    const int received = avcodec_receive_frame(codec_.get(), frame_.get());
    if (received == 0) {
      const bool converted = convertDecodedFrame(*frame_);
      av_frame_unref(frame_.get());
      if (!converted) return Produced::failed;
      if (stagingEnd_ > 0) return Produced::some;
      continue;
    }
    if (received == AVERROR(EAGAIN)) {
      switch (feedDecoder(fillProc, user)) {
        case Fed::packet: continue;
        case Fed::yield: return Produced::yield;
        case Fed::failed: return Produced::failed;
        case Fed::noInput:
          if (!flushSent_) {
            flushSent_ = true;
            avcodec_send_packet(codec_.get(), nullptr);
          }
          continue;
      }
    }
    if (received == AVERROR_EOF) {
      if (!resamplerFlushed_) {
        resamplerFlushed_ = true;
        if (resampler_) {
          const size_t frameBytes = 2 * size_t(targetChannels_);
          uint8_t* out = staging_.data();
          const int made = swr_convert(resampler_.get(), &out, int(staging_.size() / frameBytes), nullptr, 0);
          if (made < 0) return Produced::failed;
          stagingRead_ = 0;
          stagingEnd_ = size_t(made) * frameBytes;
          if (made > 0) return Produced::some;
        }
      }
      drained_ = true;
      return Produced::some;
    }
    // An error in one packet: skip it, unless they keep coming.
    if (++consecutiveErrors_ >= kMostConsecutiveDecodeErrors) return Produced::failed;
  }
}

// Resamples frames of interleaved host PCM into the fifo; null input drains the resampler.
bool SoundConverter::resampleIntoFifo(const uint8_t* interleaved, int frames) {
  uint8_t* planes[AV_NUM_DATA_POINTERS] = {};
  if (av_samples_fill_arrays(planes, nullptr, resampled_.data(), targetChannels_, resampledCapacity_,
                             codec_->sample_fmt, 1) < 0)
    return false;
  for (;;) {
    const int slice = std::min(frames, kEncodeSliceFrames);
    const uint8_t* in[1] = {interleaved};
    const int made = swr_convert(resampler_.get(), planes, resampledCapacity_, interleaved ? in : nullptr,
                                 interleaved ? slice : 0);
    if (made < 0) return false;
    if (made > 0 && av_audio_fifo_write(fifo_.get(), reinterpret_cast<void**>(planes), made) < made) return false;
    if (interleaved == nullptr) {
      if (made == 0) return true;
      continue;
    }
    interleaved += size_t(slice) * source_.bytesPerPacket;
    frames -= slice;
    if (frames <= 0) return true;
  }
}

bool SoundConverter::flushResamplerIntoFifo() {
  if (resamplerFlushed_) return true;
  resamplerFlushed_ = true;
  return resampleIntoFifo(nullptr, 0);
}

// Encodes frames from the fifo (padded with silence to a whole packet) into the staging buffer.
bool SoundConverter::encodeFromFifo(int frames) {
  if (av_frame_make_writable(frame_.get()) < 0) return false;
  const int read = av_audio_fifo_read(fifo_.get(), reinterpret_cast<void**>(frame_->data), frames);
  if (read < 0) return false;
  if (read < kImaFramesPerPacket)
    av_samples_set_silence(frame_->data, read, kImaFramesPerPacket - read, targetChannels_, codec_->sample_fmt);
  if (avcodec_send_frame(codec_.get(), frame_.get()) < 0) return false;
  return drainEncoder();
}

bool SoundConverter::drainEncoder() {
  for (;;) {
    const int received = avcodec_receive_packet(codec_.get(), packet_.get());
    if (received == AVERROR(EAGAIN) || received == AVERROR_EOF) return true;
    if (received < 0) return false;
    const size_t size = size_t(packet_->size);
    if (stagingEnd_ + size > staging_.size()) staging_.resize(stagingEnd_ + size);
    std::memcpy(staging_.data() + stagingEnd_, packet_->data, size);
    stagingEnd_ += size;
    av_packet_unref(packet_.get());
  }
}

SoundConverter::Produced SoundConverter::produceEncoded(SoundConverterFillProc fillProc, void* user) {
  stagingRead_ = stagingEnd_ = 0;
  for (;;) {
    const int waiting = av_audio_fifo_size(fifo_.get());
    if (waiting >= kImaFramesPerPacket) {
      // As many whole packets as the staging buffer holds.
      while (av_audio_fifo_size(fifo_.get()) >= kImaFramesPerPacket && stagingEnd_ + packetBytes() <= staging_.size())
        if (!encodeFromFifo(kImaFramesPerPacket)) return Produced::failed;
      return Produced::some;
    }
    if (inputEnded_) {
      if (!flushResamplerIntoFifo()) return Produced::failed;
      if (av_audio_fifo_size(fifo_.get()) >= kImaFramesPerPacket) continue;
      if (!ended_) {
        // The last partial packet waits for the end of the conversion.
        drained_ = true;
        return Produced::some;
      }
      if (av_audio_fifo_size(fifo_.get()) > 0 && !encodeFromFifo(av_audio_fifo_size(fifo_.get())))
        return Produced::failed;
      avcodec_send_frame(codec_.get(), nullptr);
      if (!drainEncoder()) return Produced::failed;
      drained_ = true;
      return Produced::some;
    }
    bool yielded = false;
    if (!takeBlock(fillProc, user, yielded)) {
      if (yielded) return Produced::yield;
      continue;
    }
    // Whole frames of the block, with a frame cut by the block boundary completed first.
    const size_t frameBytes = source_.bytesPerPacket;
    const uint8_t* data = block_;
    size_t remaining = blockBytes_;
    if (carryBytes_ > 0) {
      const size_t take = std::min(frameBytes - carryBytes_, remaining);
      std::memcpy(carry_.data() + carryBytes_, data, take);
      carryBytes_ += take;
      data += take;
      remaining -= take;
      if (carryBytes_ == frameBytes) {
        carryBytes_ = 0;
        if (!resampleIntoFifo(carry_.data(), 1)) return Produced::failed;
      }
    }
    const size_t frames = remaining / frameBytes;
    if (frames > 0 && !resampleIntoFifo(data, int(frames))) return Produced::failed;
    const size_t rest = remaining - frames * frameBytes;
    std::memcpy(carry_.data(), data + frames * frameBytes, rest);
    carryBytes_ = rest;
    blockOffset_ = blockBytes_;
  }
}

SoundConverter::Produced SoundConverter::produce(SoundConverterFillProc fillProc, void* user) {
  return encoding_ ? produceEncoded(fillProc, user) : produceDecoded(fillProc, user);
}

OSErr SoundConverter::convert(SoundConverterFillProc fillProc, void* user, uint8_t* output, uint32_t capacity,
                              uint32_t& written, bool& more) {
  const uint32_t unit = outputUnit();
  const uint32_t usable = capacity / unit * unit;
  written = 0;
  more = false;
  bool probed = false;
  while (written < usable || !probed) {
    if (stagingRead_ < stagingEnd_) {
      if (written == usable) break;
      const size_t n = std::min<size_t>(stagingEnd_ - stagingRead_, usable - written);
      std::memcpy(output + written, staging_.data() + stagingRead_, n);
      stagingRead_ += n;
      written += uint32_t(n);
      continue;
    }
    if (drained_) break;
    // With the buffer full, one more step finds out whether anything follows, so that the fill
    // that returns the last bytes already clears the flag.
    if (written == usable) probed = true;
    const Produced produced = produce(fillProc, user);
    if (produced == Produced::failed) return err::codecFailed;
    if (produced == Produced::yield) {
      more = true;
      return err::noErr;
    }
  }
  more = stagingRead_ < stagingEnd_ || !drained_;
  return err::noErr;
}

OSErr SoundConverter::fill(SoundConverterFillProc fillProc, void* user, uint8_t* output, uint32_t capacity,
                           int32_t* bytes, int32_t* frames, int32_t* flags) {
  if (bytes) *bytes = 0;
  if (frames) *frames = 0;
  if (flags) *flags = 0;
  if (!begun_ || output == nullptr || fillProc == nullptr) return err::paramErr;
  if (ended_) return err::noErr;
  const uint32_t unit = outputUnit();
  if (capacity < unit) return err::paramErr;
  capacity = std::min<uint32_t>(capacity, INT32_MAX);
  uint32_t written = 0;
  bool more = false;
  if (const OSErr e = convert(fillProc, user, output, capacity, written, more)) return e;
  if (bytes) *bytes = int32_t(written);
  if (frames) *frames = int32_t(written / unit);
  if (flags) *flags = more ? kSoundOutputMore : 0;
  return err::noErr;
}

OSErr SoundConverter::end(uint8_t* buffer, int32_t* frames, int32_t* bytes) {
  if (frames) *frames = 0;
  if (bytes) *bytes = 0;
  if (!begun_ || ended_) {
    ended_ = true;
    return err::noErr;
  }
  // No more input is asked for; the rest of the block taken last still converts, while a packet
  // that it cuts is dropped.
  inputEnded_ = true;
  ended_ = true;
  drained_ = false;
  int64_t limit = largestOutputAnswer_;
  if (encoding_) limit = std::max<int64_t>(limit, packetBytes());
  if (buffer == nullptr) limit = 0;
  uint32_t written = 0;
  bool more = false;
  if (limit > 0) {
    if (const OSErr e = convert(nullptr, nullptr, buffer, uint32_t(std::min<int64_t>(limit, INT32_MAX)), written, more))
      return e;
  }
  stagingRead_ = stagingEnd_ = 0;
  drained_ = true;
  if (bytes) *bytes = int32_t(written);
  if (frames) *frames = int32_t(written / outputUnit());
  return err::noErr;
}

// ---- Operations ------------------------------------------------------------------------------

namespace {

// Runs an operation body, turning an allocation failure into a result (no exception leaves).
template <typename Body>
OSErr guarded(Selector selector, Body&& body) {
  if (const OSErr e = enterOperation(selector)) return e;
  OSErr result;
  try {
    result = body();
  } catch (const std::bad_alloc&) {
    result = err::memFull;
  } catch (...) {
    result = err::codecFailed;
  }
  return result == err::noErr ? result : failOperation(selector, result);
}

}  // namespace

OSErr openSoundConverter(const SoundBufferRecord* source, const SoundBufferRecord* target,
                         SoundConverter** converter) {
  return guarded(kSelOpenSoundConverter, [&]() -> OSErr {
    if (source == nullptr || target == nullptr || converter == nullptr) return err::paramErr;
    *converter = nullptr;
    std::unique_ptr<SoundConverter> made;
    if (const OSErr e = SoundConverter::open(*source, *target, made)) return e;
    *converter = made.release();
    return err::noErr;
  });
}

OSErr closeSoundConverter(SoundConverter* converter) {
  return guarded(kSelCloseSoundConverter, [&]() -> OSErr {
    if (converter == nullptr) return err::paramErr;
    std::unique_ptr<SoundConverter> owned(converter);
    return err::noErr;
  });
}

OSErr soundConverterBufferSizes(SoundConverter* converter, int32_t inputBytes, int32_t* inputFrames,
                                int32_t* inputBytesTaken, int32_t* outputBytes) {
  return guarded(kSelSoundConverterBufferSizes, [&]() -> OSErr {
    if (converter == nullptr) return err::paramErr;
    return converter->bufferSizes(inputBytes, inputFrames, inputBytesTaken, outputBytes);
  });
}

OSErr beginSoundConversion(SoundConverter* converter) {
  return guarded(kSelBeginSoundConversion, [&]() -> OSErr {
    if (converter == nullptr) return err::paramErr;
    return converter->begin();
  });
}

OSErr endSoundConversion(SoundConverter* converter, void* buffer, int32_t* frames, int32_t* bytes) {
  return guarded(kSelEndSoundConversion, [&]() -> OSErr {
    if (converter == nullptr) return err::paramErr;
    return converter->end(static_cast<uint8_t*>(buffer), frames, bytes);
  });
}

OSErr getSoundConverterInfo(SoundConverter* converter, FourCC code, void* answer) {
  return guarded(kSelGetSoundConverterInfo, [&]() -> OSErr {
    if (converter == nullptr) return err::paramErr;
    return converter->getInfo(code, answer);
  });
}

OSErr setSoundConverterInfo(SoundConverter* converter, FourCC code, const void* value) {
  return guarded(kSelSetSoundConverterInfo, [&]() -> OSErr {
    if (converter == nullptr) return err::paramErr;
    return converter->setInfo(code, value);
  });
}

OSErr fillSoundConverterBuffer(SoundConverter* converter, SoundConverterFillProc fillProc, void* user,
                               void* output, uint32_t capacity, int32_t* bytes, int32_t* frames, int32_t* flags) {
  return guarded(kSelFillSoundConverterBuffer, [&]() -> OSErr {
    if (converter == nullptr) return err::paramErr;
    return converter->fill(fillProc, user, static_cast<uint8_t*>(output), capacity, bytes, frames, flags);
  });
}

}  // namespace orva::platform
