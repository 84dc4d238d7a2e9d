// The encoding direction of the sound converter: 16-bit host PCM, resampled to the target's rate
// and channels, waits in a fifo for whole packets of the target format (the table below),
// which its encoder turns into packets in the staging buffer; the last partial packet is padded
// with silence at the end of the conversion.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

extern "C" {
#include <libavutil/audio_fifo.h>
#include <libavutil/samplefmt.h>
#include <libswresample/swresample.h>
}

#include "platform/sound/packet_encoder.h"
#include "platform/sound/sound_converter_state.h"

namespace orva::platform {
namespace {

// Frames of input the resampler is given at once when encoding, fewer where the rate rises, so
// that the output of one slice stays near this many frames at every rate.
constexpr int kEncodeSliceFrames = 4096;

constexpr std::array kEncodingTargets = {
    // QuickTime's own IMA 4:1 tracks: compression ID 0, one table sample per PCM frame.
    EncodingTarget{fourCC("ima4"), makeIma4Encoder, 2, 0, 2},
    // QDesign Music 2, mono, its packet size configured by its "evaw" atoms; stored movies carry
    // compression ID 0 and a table sample per PCM frame too.
    EncodingTarget{fourCC("QDM2"), makeQdm2Encoder, 1, 0, 2},
};

}  // namespace

const EncodingTarget* findEncodingTarget(FourCC format) {
  for (const EncodingTarget& row : kEncodingTargets)
    if (row.format == format) return &row;
  return nullptr;
}

bool encodingTakesSource(int32_t sampleRate, int32_t channels) {
  if (sampleRate < 1 || sampleRate > kHighestEncodingSourceRate || channels < 1) return false;
  AVChannelLayout layout;
  av_channel_layout_default(&layout, channels);
  const bool mixable = layout.order == AV_CHANNEL_ORDER_NATIVE;
  av_channel_layout_uninit(&layout);
  return mixable;
}

OSErr SoundConverter::beginEncoding() {
  if (const OSErr e = encoder_->open(targetRate_, targetChannels_, encodedFormat_)) return e;
  const int sourceRate = rateInHertz(source_.sampleRate);
  if (!configureResampler(AV_SAMPLE_FMT_S16, sourceRate, int(source_.channels), encodedFormat_, targetRate_,
                          targetChannels_))
    return err::codecFailed;
  sliceFrames_ =
      int(std::clamp<int64_t>(int64_t(kEncodeSliceFrames) * sourceRate / targetRate_, 1, kEncodeSliceFrames));
  resampledCapacity_ = int(swr_get_out_samples(resampler_.get(), sliceFrames_)) + 1024;
  resampled_.resize(
      size_t(av_samples_get_buffer_size(nullptr, targetChannels_, resampledCapacity_, encodedFormat_, 1)));
  const int64_t inputFrames = std::max<int64_t>(largestInputAnswer_ / source_.bytesPerPacket, sliceFrames_);
  const int leading = encoder_->leadingSilenceFrames();
  const int fifoFrames = int(std::ceil(double(inputFrames) * targetRate_ / sourceRate)) + 2048 + leading;
  fifo_.reset(av_audio_fifo_alloc(encodedFormat_, targetChannels_, fifoFrames));
  if (!fifo_) return err::memFull;
  if (leading > 0) {
    // The silence the encoder wants before the first input frame goes first, in the fifo's own
    // sample format.
    std::vector<uint8_t> silence(
        size_t(av_samples_get_buffer_size(nullptr, targetChannels_, leading, encodedFormat_, 1)));
    uint8_t* planes[AV_NUM_DATA_POINTERS] = {};
    if (av_samples_fill_arrays(planes, nullptr, silence.data(), targetChannels_, leading, encodedFormat_, 1) < 0)
      return err::memFull;
    av_samples_set_silence(planes, 0, leading, targetChannels_, encodedFormat_);
    if (av_audio_fifo_write(fifo_.get(), reinterpret_cast<void**>(planes), leading) < leading) return err::memFull;
  }
  staging_.resize(size_t(256) * packetBytes());
  carry_.resize(source_.bytesPerPacket);
  return err::noErr;
}

// Resamples frames of interleaved host PCM into the fifo; null input drains the resampler.
bool SoundConverter::resampleIntoFifo(const uint8_t* interleaved, int frames) {
  uint8_t* planes[AV_NUM_DATA_POINTERS] = {};
  if (av_samples_fill_arrays(planes, nullptr, resampled_.data(), targetChannels_, resampledCapacity_, encodedFormat_,
                             1) < 0)
    return false;
  for (;;) {
    const int slice = std::min(frames, sliceFrames_);
    const uint8_t* in[1] = {interleaved};
    const int made =
        swr_convert(resampler_.get(), planes, resampledCapacity_, interleaved ? in : nullptr, interleaved ? slice : 0);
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
  EncodedBytes out{staging_, stagingEnd_};
  return encoder_->encode(fifo_.get(), frames, out);
}

// What the encoder still holds, after the last packet.
bool SoundConverter::flushEncoder() {
  EncodedBytes out{staging_, stagingEnd_};
  return encoder_->flush(out);
}

SoundConverter::Produced SoundConverter::produceEncoded(SoundConverterFillProc fillProc, void* user) {
  stagingRead_ = stagingEnd_ = 0;
  for (;;) {
    const int waiting = av_audio_fifo_size(fifo_.get());
    if (waiting >= encoder_->framesPerPacket()) {
      // As many whole packets as the staging buffer holds.
      while (av_audio_fifo_size(fifo_.get()) >= encoder_->framesPerPacket() &&
             stagingEnd_ + packetBytes() <= staging_.size())
        if (!encodeFromFifo(encoder_->framesPerPacket())) return Produced::failed;
      return Produced::some;
    }
    if (inputEnded_) {
      if (!flushResamplerIntoFifo()) return Produced::failed;
      if (av_audio_fifo_size(fifo_.get()) >= encoder_->framesPerPacket()) continue;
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
      if (carryBytes_ < frameBytes) {
        // The whole block went into the frame, which the next block completes.
        blockOffset_ = blockBytes_;
        continue;
      }
      carryBytes_ = 0;
      if (!resampleIntoFifo(carry_.data(), 1)) return Produced::failed;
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
