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

#include "platform/sound/sound_converter_state.h"

namespace orva::platform {
namespace {

// Frames of input the resampler is given at once when encoding.
constexpr int kEncodeSliceFrames = 4096;

constexpr std::array kEncodingTargets = {
    // QuickTime's own IMA 4:1 tracks: compression ID 0, one table sample per PCM frame.
    EncodingTarget{fourCC("ima4"), AV_CODEC_ID_ADPCM_IMA_QT, 64, 34, 2, 0, 2},
};

}  // namespace

const EncodingTarget* findEncodingTarget(FourCC format) {
  for (const EncodingTarget& row : kEncodingTargets)
    if (row.format == format) return &row;
  return nullptr;
}

bool encoderAvailable(const EncodingTarget& target) { return avcodec_find_encoder(target.encoder) != nullptr; }

// Opens the target's encoder and says in which sample format it takes its frames.
OSErr SoundConverter::openEncoder() {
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
  const int fifoFrames = int(std::ceil(double(inputFrames) * targetRate_ / sourceRate)) + 2048;
  fifo_.reset(av_audio_fifo_alloc(encodedFormat_, targetChannels_, fifoFrames));
  if (!fifo_) return err::memFull;
  frame_->nb_samples = target_->framesPerPacket;
  frame_->format = encodedFormat_;
  frame_->sample_rate = targetRate_;
  av_channel_layout_default(&frame_->ch_layout, targetChannels_);
  if (av_frame_get_buffer(frame_.get(), 0) < 0) return err::memFull;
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
  if (av_frame_make_writable(frame_.get()) < 0) return false;
  const int read = av_audio_fifo_read(fifo_.get(), reinterpret_cast<void**>(frame_->data), frames);
  if (read < 0) return false;
  if (read < target_->framesPerPacket)
    av_samples_set_silence(frame_->data, read, target_->framesPerPacket - read, targetChannels_, encodedFormat_);
  if (avcodec_send_frame(codec_.get(), frame_.get()) < 0) return false;
  return drainEncoder();
}

// What the encoder still holds, after the last packet.
bool SoundConverter::flushEncoder() {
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
