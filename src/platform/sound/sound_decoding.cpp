// The decoding direction of the sound converter: the source's geometry and what its "wave" adds,
// the decoder opened for it, blocks split into packets for the decoder, and decoded frames
// resampled into 16-bit host PCM in the staging buffer.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/mem.h>
#include <libavutil/samplefmt.h>
#include <libswresample/swresample.h>
}

#include "platform/formats/sound_codecs.h"
#include "platform/formats/sound_formats.h"
#include "platform/movie/format_results.h"
#include "platform/sound/sound_converter_state.h"

namespace orva::platform {
namespace {

using formats::PacketKind;

// PCM is handed to its decoder in packets of at most this many frames, which bounds the frames
// of one decoded frame (and so the buffers).
constexpr uint32_t kPcmFramesPerPacket = 4096;
// A "wave" value is read up to its terminator, never further than this.
constexpr size_t kLargestWaveWalk = 1 << 20;
// Consecutive decode errors after which the conversion fails instead of skipping packets.
constexpr int kMostConsecutiveDecodeErrors = 64;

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

OSErr SoundConverter::setSourceGeometry(const formats::SoundPacketGeometry& geometry) {
  if (geometry.channels == 0 || geometry.channels > formats::kLargestChannels) return err::badFormat;
  if (!(geometry.sampleRate >= 1.0) || geometry.sampleRate > 1e7) return err::badFormat;
  const formats::SoundFormat* row = formats::findSoundFormat(geometry.format);
  if (row == nullptr) return err::noCodec;
  const AVCodecID codec = formats::soundDecoderFor(geometry);
  if (row->kind == PacketKind::pcm && (codec == AV_CODEC_ID_NONE || geometry.bytesPerPacket == 0))
    return err::badFormat;
  if (!geometry.onePacketPerSample && row->kind != PacketKind::described &&
      (geometry.framesPerPacket == 0 || geometry.bytesPerPacket == 0))
    return err::badFormat;
  if (geometry.framesPerPacket > formats::kLargestFramesPerPacket ||
      geometry.bytesPerPacket > formats::kLargestBytesPerPacket)
    return err::badFormat;
  if (avcodec_find_decoder(codec) == nullptr) return err::noCodec;
  source_ = geometry;
  sourceCodec_ = codec;
  return err::noErr;
}

OSErr SoundConverter::takeWave(const SoundInfoBytes* wave) {
  if (wave == nullptr || (wave->bytes == nullptr && wave->size != 0)) return err::paramErr;
  // The bytes end at their terminator (copySoundDescriptionExtension always leaves one), and at
  // their length in any case.
  formats::SoundDecoderSetup setup;
  const std::span<const uint8_t> children(wave->bytes, std::min(wave->size, kLargestWaveWalk));
  if (const formats::Result e = formats::soundDecoderSetup(source_, children, setup); e != formats::Result::ok)
    return toOSErr(e);
  if (!setup.used) return err::unknownInfo;
  if (setup.geometry.littleEndian != source_.littleEndian) {
    if (const OSErr e = setSourceGeometry(setup.geometry)) return e;
  }
  source_ = setup.geometry;
  sourceCodec_ = setup.codec;
  extradata_ = std::move(setup.configuration);
  return err::noErr;
}

OSErr SoundConverter::beginDecoding() {
  if (!source_.onePacketPerSample && (source_.framesPerPacket == 0 || source_.bytesPerPacket == 0))
    return err::badFormat;
  const AVCodec* decoder = avcodec_find_decoder(sourceCodec_);
  if (decoder == nullptr) return err::noCodec;
  // Room for the packet sizes of a large block from the start, so that reading allocates nothing.
  if (source_.onePacketPerSample) packetSizes_.reserve(4096);
  codec_.reset(avcodec_alloc_context3(decoder));
  if (!codec_) return err::memFull;
  codec_->sample_rate = rateInHertz(source_.sampleRate);
  av_channel_layout_default(&codec_->ch_layout, int(formats::soundDecoderChannels(sourceCodec_, source_.channels)));
  codec_->bits_per_coded_sample = int(source_.bitsPerSample);
  if (!source_.onePacketPerSample) codec_->block_align = int(source_.bytesPerPacket);
  if (!setExtradata(codec_.get(), extradata_)) return err::memFull;
  if (avcodec_open2(codec_.get(), decoder, nullptr) < 0) return err::codecFailed;

  // Room for the output of the largest frame the decoder is expected to give; a larger one
  // grows the buffer once.
  const uint32_t framesPerDecode = formats::findSoundFormat(source_.format)->kind == PacketKind::pcm
                                       ? kPcmFramesPerPacket
                                       : std::max<uint32_t>(source_.framesPerPacket, 4096);
  const double ratio = double(targetRate_) / source_.sampleRate;
  staging_.resize((size_t(std::ceil(framesPerDecode * ratio)) + 1024) * 2 * size_t(targetChannels_));
  carry_.resize(source_.onePacketPerSample ? 0 : source_.bytesPerPacket);
  return err::noErr;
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
      else if (sourceCodec_ == AV_CODEC_ID_QCELP)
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
    if (formats::findSoundFormat(source_.format)->kind == PacketKind::pcm)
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
  const size_t skipBytes =
      size_t(skipped) * size_t(av_get_bytes_per_sample(AVSampleFormat(frame.format))) * size_t(planar ? 1 : channels);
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

}  // namespace orva::platform
