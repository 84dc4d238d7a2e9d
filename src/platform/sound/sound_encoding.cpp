// The encoding direction of the sound converter: 16-bit host PCM, resampled to the target's rate
// and channels, waits in a fifo for whole packets of the target format (the table below),
// which its encoder turns into packets in the staging buffer; the last partial packet is padded
// with silence at the end of the conversion.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/channel_layout.h>
#include <libavutil/samplefmt.h>
#include <libswresample/swresample.h>
}

#include "codecs/qdm2/configuration.h"
#include "platform/sound/sound_converter_state.h"

namespace orva::platform {
namespace {

// Frames of input the resampler is given at once when encoding.
constexpr int kEncodeSliceFrames = 4096;

constexpr FourCC kQdm2 = fourCC("QDM2");
constexpr std::array kEncodingTargets = {
    // QuickTime's own IMA 4:1 tracks: compression ID 0, one table sample per PCM frame.
    EncodingTarget{fourCC("ima4"), AV_CODEC_ID_ADPCM_IMA_QT, 64, 34, 2, 0, 2},
    // QDesign Music 2 by our own encoder (src/codecs/qdm2), mono, its packet size configured by
    // its "evaw" atoms; stored movies carry compression ID 0 and a table sample per PCM frame too.
    EncodingTarget{kQdm2, AV_CODEC_ID_NONE, 2048, 0, 1, 0, 2},
};

}  // namespace

const EncodingTarget* findEncodingTarget(FourCC format) {
  for (const EncodingTarget& row : kEncodingTargets)
    if (row.format == format) return &row;
  return nullptr;
}

bool encoderAvailable(const EncodingTarget& target) {
  return target.format == kQdm2 || avcodec_find_encoder(target.encoder) != nullptr;
}

int32_t SoundConverter::decoderDelayFrames() const {
  return target_->format == kQdm2 && qdm2_.isOpen() ? qdm2_.delaySamples() : 0;
}

int32_t SoundConverter::leadingSilenceFrames() const {
  if (target_->format != kQdm2 || !qdm2_.isOpen()) return 0;
  // Silence before the first input frame makes the priming whole packets: players that start at
  // the edit's media time then start at a packet's first sample, and a decoder given packets
  // from there on is not cut into a superblock.
  const int32_t packet = int32_t(qdm2_.samplesPerPacket());
  const int32_t delay = decoderDelayFrames();
  return (delay + packet - 1) / packet * packet - delay;
}

int32_t SoundConverter::primingFrames() const {
  // IMA 4:1 decodes sample for sample; QDesign Music 2 comes out of libavcodec's decoder this late,
  // after the leading silence.
  return leadingSilenceFrames() + decoderDelayFrames();
}

OSErr SoundConverter::takeEncoderConfiguration(const SoundInfoBytes* bytes) {
  // IMA 4:1 has no configuration to take.
  if (target_->format != kQdm2) return err::noErr;
  if (bytes == nullptr || bytes->bytes == nullptr) return err::paramErr;
  codecs::qdm2::Configuration configuration;
  if (!codecs::qdm2::parseConfiguration(std::span<const uint8_t>(bytes->bytes, bytes->size), configuration))
    return err::badFormat;
  // The configuration describes the packets the target asks for, or it is not this target's.
  if (configuration.channels != uint32_t(targetChannels_) || configuration.sampleRate != uint32_t(targetRate_))
    return err::badFormat;
  if (!qdm2_.open(configuration)) return err::badFormat;
  return err::noErr;
}

// Opens the target's encoder and says in which sample format it takes its frames.
OSErr SoundConverter::openEncoder() {
  if (target_->format == kQdm2) {
    // Our encoder was opened with its configuration, which must have come before the beginning.
    if (!qdm2_.isOpen() || int(qdm2_.samplesPerPacket()) != target_->framesPerPacket) return err::codecFailed;
    packetSamples_.assign(qdm2_.samplesPerPacket(), 0);
    encodedFormat_ = AV_SAMPLE_FMT_S16;
    return err::noErr;
  }
  const AVCodec* encoder = avcodec_find_encoder(target_->encoder);
  if (encoder == nullptr) return err::noCodec;
  codec_.reset(avcodec_alloc_context3(encoder));
  if (!codec_) return err::memFull;
  codec_->sample_rate = targetRate_;
  av_channel_layout_default(&codec_->ch_layout, targetChannels_);
  codec_->sample_fmt = encoder->sample_fmts ? encoder->sample_fmts[0] : AV_SAMPLE_FMT_S16;
  if (avcodec_open2(codec_.get(), encoder, nullptr) < 0) return err::codecFailed;
  if (codec_->frame_size != target_->framesPerPacket) return err::codecFailed;
  encodedFormat_ = codec_->sample_fmt;
  return err::noErr;
}

OSErr SoundConverter::beginEncoding() {
  if (const OSErr e = openEncoder()) return e;
  const int sourceRate = rateInHertz(source_.sampleRate);
  if (!configureResampler(AV_SAMPLE_FMT_S16, sourceRate, int(source_.channels), encodedFormat_, targetRate_,
                          targetChannels_))
    return err::codecFailed;
  resampledCapacity_ = int(swr_get_out_samples(resampler_.get(), kEncodeSliceFrames)) + 1024;
  resampled_.resize(size_t(av_samples_get_buffer_size(nullptr, targetChannels_, resampledCapacity_,
                                                       encodedFormat_, 1)));
  const int64_t inputFrames = std::max<int64_t>(largestInputAnswer_ / source_.bytesPerPacket, kEncodeSliceFrames);
  const int leading = leadingSilenceFrames();
  const int fifoFrames = int(std::ceil(double(inputFrames) * targetRate_ / sourceRate)) + 2048 + leading;
  fifo_.reset(av_audio_fifo_alloc(encodedFormat_, targetChannels_, fifoFrames));
  if (!fifo_) return err::memFull;
  if (leading > 0) {
    // Our own encoder's fifo holds interleaved 16-bit samples (openEncoder).
    const std::vector<int16_t> silence(size_t(leading) * size_t(targetChannels_), 0);
    void* planes[1] = {const_cast<int16_t*>(silence.data())};
    if (av_audio_fifo_write(fifo_.get(), planes, leading) < leading) return err::memFull;
  }
  if (codec_) {
    frame_->nb_samples = target_->framesPerPacket;
    frame_->format = encodedFormat_;
    frame_->sample_rate = targetRate_;
    av_channel_layout_default(&frame_->ch_layout, targetChannels_);
    if (av_frame_get_buffer(frame_.get(), 0) < 0) return err::memFull;
  }
  staging_.resize(size_t(256) * packetBytes());
  carry_.resize(source_.bytesPerPacket);
  return err::noErr;
}

// Resamples frames of interleaved host PCM into the fifo; null input drains the resampler.
bool SoundConverter::resampleIntoFifo(const uint8_t* interleaved, int frames) {
  uint8_t* planes[AV_NUM_DATA_POINTERS] = {};
  if (av_samples_fill_arrays(planes, nullptr, resampled_.data(), targetChannels_, resampledCapacity_,
                             encodedFormat_, 1) < 0)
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
  if (target_->format == kQdm2) {
    void* planes[1] = {packetSamples_.data()};
    const int read = av_audio_fifo_read(fifo_.get(), planes, frames);
    if (read < 0) return false;
    std::fill(packetSamples_.begin() + read, packetSamples_.end(), int16_t(0));
    qdm2FramesIn_ += read;
    return encodeQdm2Packet();
  }
  if (av_frame_make_writable(frame_.get()) < 0) return false;
  const int read = av_audio_fifo_read(fifo_.get(), reinterpret_cast<void**>(frame_->data), frames);
  if (read < 0) return false;
  if (read < target_->framesPerPacket)
    av_samples_set_silence(frame_->data, read, target_->framesPerPacket - read, targetChannels_, encodedFormat_);
  if (avcodec_send_frame(codec_.get(), frame_.get()) < 0) return false;
  return drainEncoder();
}

// What the encoder still holds, after the last packet.
bool SoundConverter::encodeQdm2Packet() {
  const size_t size = qdm2_.packetBytes();
  if (stagingEnd_ + size > staging_.size()) staging_.resize(stagingEnd_ + size);
  if (!qdm2_.encodePacket(packetSamples_, std::span<uint8_t>(staging_.data() + stagingEnd_, size))) return false;
  stagingEnd_ += size;
  qdm2FramesOut_ += int64_t(qdm2_.samplesPerPacket());
  return true;
}

bool SoundConverter::flushEncoder() {
  if (target_->format == kQdm2) {
    // The decoder gives each input frame back delaySamples() late: packets of silence follow until
    // the last input frame has come out.
    std::fill(packetSamples_.begin(), packetSamples_.end(), int16_t(0));
    while (qdm2FramesOut_ < qdm2FramesIn_ + qdm2_.delaySamples())
      if (!encodeQdm2Packet()) return false;
    return true;
  }
  avcodec_send_frame(codec_.get(), nullptr);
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
    if (waiting >= target_->framesPerPacket) {
      // As many whole packets as the staging buffer holds.
      while (av_audio_fifo_size(fifo_.get()) >= target_->framesPerPacket &&
             stagingEnd_ + packetBytes() <= staging_.size())
        if (!encodeFromFifo(target_->framesPerPacket)) return Produced::failed;
      return Produced::some;
    }
    if (inputEnded_) {
      if (!flushResamplerIntoFifo()) return Produced::failed;
      if (av_audio_fifo_size(fifo_.get()) >= target_->framesPerPacket) continue;
      if (!ended_) {
        // The last partial packet waits for the end of the conversion.
        drained_ = true;
        return Produced::some;
      }
      if (av_audio_fifo_size(fifo_.get()) > 0 && !encodeFromFifo(av_audio_fifo_size(fifo_.get())))
        return Produced::failed;
      if (!flushEncoder()) return Produced::failed;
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

}  // namespace orva::platform
