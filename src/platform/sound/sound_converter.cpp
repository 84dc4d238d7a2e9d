// The sound converter's operations, each behind the platform's guard, and what does not depend
// on the direction: opening, information set and asked for, buffer sizes, beginning.
#include "platform/sound/sound_converter.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <new>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libswresample/swresample.h>
}

#include "platform/formats/sound_formats.h"
#include "platform/movie/format_results.h"
#include "platform/runtime/operation.h"
#include "platform/sound/sound_converter_state.h"

namespace orva::platform {
namespace {

// Largest answer to the buffer-size question for variable-size sources.
constexpr int64_t kLargestVariableOutputAnswer = 4 << 20;

}  // namespace

// The target decides the direction: kSowt means decoding to 16-bit PCM, a format
// findEncodingTarget knows means encoding from it, and anything else is err::noCodec. The
// converter is built privately and moved to out only at the end, so a refusal frees it and leaves
// out as it was.
OSErr SoundConverter::open(const SoundBufferRecord& source, const SoundBufferRecord& target,
                           std::unique_ptr<SoundConverter>& out) {
  auto converter = std::make_unique<SoundConverter>();
  // Rates in the records are unsigned 16.16, so 0x00010000 is 1 Hz and anything below it is
  // refused before it can become a divisor or a resampler rate.
  if (target.channels <= 0 || target.sampleRate < 0x00010000) return err::badFormat;
  converter->targetChannels_ = target.channels;
  converter->targetRate_ = rateInHertz(target.sampleRate / 65536.0);

  if (target.format == kSowt) {
    if (target.sampleSize != 16) return err::badFormat;
    formats::DescriptionFields fields;
    fields.format = source.format;
    fields.channels = source.channels > 0 ? uint32_t(source.channels) : 0;
    fields.sampleSize = source.sampleSize > 0 ? uint32_t(source.sampleSize) : 0;
    fields.sampleRate = source.sampleRate / 65536.0;
    // A record cannot carry the flags of "lpcm": taken as signed big-endian integers until the
    // geometry says otherwise.
    if (source.format == fourCC("lpcm"))
      fields.lpcmFlags = formats::kLpcmSignedInteger | formats::kLpcmBigEndian | formats::kLpcmPacked;
    // Tested before the geometry is resolved, so an unknown source format answers err::noCodec and
    // not a translated geometry error.
    if (formats::findSoundFormat(source.format) == nullptr) return err::noCodec;
    formats::SoundPacketGeometry geometry;
    if (const formats::Result e = formats::resolveGeometry(fields, false, geometry); e != formats::Result::ok)
      return toOSErr(e);
    if (const OSErr e = converter->setSourceGeometry(geometry)) return e;
  } else if (const EncodingTarget* encodingTarget = findEncodingTarget(target.format)) {
    // Encoding reads only 16-bit kSowt samples; the rate and channel limits beyond that belong to
    // encodingTakesSource.
    if (source.format != kSowt || source.sampleSize != 16 || source.sampleRate < 0x00010000 ||
        !encodingTakesSource(rateInHertz(source.sampleRate / 65536.0), source.channels))
      return err::badFormat;
    if (target.channels > encodingTarget->largestChannels) return err::badFormat;
    converter->target_ = encodingTarget;
    converter->source_.format = kSowt;
    converter->source_.channels = uint32_t(source.channels);
    converter->source_.bitsPerSample = 16;
    converter->source_.sampleRate = source.sampleRate / 65536.0;
    // PCM is described as packets of one frame, so bytesPerPacket is the frame size (4 for
    // stereo), which bufferSizes divides by when encoding.
    converter->source_.framesPerPacket = 1;
    converter->source_.bytesPerPacket = 2 * uint32_t(source.channels);
    converter->source_.littleEndian = true;
    // The encoder is made here and not in begin(), because its configuration and its packet
    // information can be asked for or set before the conversion begins.
    converter->encoder_ = encodingTarget->makeEncoder();
    if (!converter->encoder_->available()) return err::noCodec;
  } else {
    return err::noCodec;
  }
  out = std::move(converter);
  return err::noErr;
}

// The code fixes the type value must point to; nothing here can check it. A code that belongs to
// the other direction answers err::unknownInfo, and settings that shape the conversion answer
// err::paramErr once begun_ is set.
OSErr SoundConverter::setInfo(FourCC code, const void* value) {
  switch (code) {
    // Accepted in both directions without changing any state.
    case kSoundInfoVariableBitRate: return err::noErr;
    case kSoundInfoSkipSourceFrames: {
      if (encoding()) return err::unknownInfo;
      if (value == nullptr) return err::paramErr;
      const int64_t frames = *static_cast<const int64_t*>(value);
      if (frames < 0) return err::paramErr;
      // Unlike the settings below, this one has no begun_ test, so it can also be set during a
      // conversion. A new value replaces the old one and is not added to it.
      framesToSkip_ = frames;
      return err::noErr;
    }
    case kSoundInfoWave:
      if (encoding()) return err::unknownInfo;
      if (begun_) return err::paramErr;
      return takeWave(static_cast<const SoundInfoBytes*>(value));
    case kSoundInfoSourceGeometry: {
      if (encoding()) return err::unknownInfo;
      if (begun_) return err::paramErr;
      if (value == nullptr) return err::paramErr;
      return setSourceGeometry(*static_cast<const formats::SoundPacketGeometry*>(value));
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
      // encoding() is tested before target_ is read, because open() sets target_ only for an
      // encoding converter. Decoding has no upper limit here.
      if (channels <= 0 || (encoding() && channels > target_->largestChannels)) return err::badFormat;
      targetChannels_ = channels;
      return err::noErr;
    }
    case kSoundInfoSourceRate: {
      if (!encoding()) return err::unknownInfo;
      if (value == nullptr) return err::paramErr;
      if (begun_) return err::paramErr;
      // This rate is whole hertz in an int32_t, while kSoundInfoOutputRate takes 16.16.
      const int32_t rate = *static_cast<const int32_t*>(value);
      if (!encodingTakesSource(rate, int32_t(source_.channels))) return err::badFormat;
      source_.sampleRate = rate;
      return err::noErr;
    }
    case kSoundInfoEncoderConfiguration:
      if (!encoding()) return err::unknownInfo;
      if (begun_) return err::paramErr;
      // The encoder sees the output channels and rate as they stand now, so set those first: the
      // QDesign encoder, for one, answers err::badFormat when its configuration names others.
      return encoder_->configure(static_cast<const SoundInfoBytes*>(value), targetChannels_, targetRate_);
    default: return err::unknownInfo;
  }
}

OSErr SoundConverter::getInfo(FourCC code, void* answer) {
  if (answer == nullptr) return err::paramErr;
  switch (code) {
    // The whole-hertz rate goes back to 16.16: 44100 becomes 0xAC440000.
    case kSoundInfoDeliveredRate:
      *static_cast<UnsignedFixed*>(answer) = UnsignedFixed(targetRate_) << 16;
      return err::noErr;
    case kSoundInfoPacketInformation: {
      if (!encoding()) return err::unknownInfo;
      auto* information = static_cast<SoundPacketInformation*>(answer);
      information->compressionId = target_->compressionId;
      information->samplesPerPacket = uint16_t(encoder_->framesPerPacket());
      // Answered per channel: a stereo packet of 68 bytes gives 34. The max keeps the divisor from
      // being zero.
      information->bytesPerPacket = uint16_t(packetBytes() / uint32_t(std::max(targetChannels_, 1)));
      information->bytesPerSample = target_->bytesPerSample;
      return err::noErr;
    }
    // Ask after the configuration where the encoder needs one: the QDesign encoder counts 0
    // priming frames until configure has opened it.
    case kSoundInfoPrimingFrames:
      if (!encoding()) return err::unknownInfo;
      *static_cast<int32_t*>(answer) = encoder_->primingFrames();
      return err::noErr;
    case kSoundInfoLargestPacket:
      if (!encoding()) return err::unknownInfo;
      *static_cast<uint32_t*>(answer) = packetBytes();
      return err::noErr;
    default: return err::unknownInfo;
  }
}

// Estimates generously how much output a block of inputBytes can give, with one calculation each
// for encoding, variable-size packets and fixed-size packets. Each of the three answers may be
// null when it is not wanted.
OSErr SoundConverter::bufferSizes(int32_t inputBytes, int32_t* inputFrames, int32_t* inputBytesTaken,
                                  int32_t* outputBytes) {
  if (inputBytes < 0) return err::paramErr;
  // Output frames per source frame: 22050 Hz to 44100 Hz gives 2.0.
  const double ratio = double(targetRate_) / source_.sampleRate;
  int64_t framesIn = 0, bytesTaken = inputBytes, output = 0;
  if (encoding()) {
    const int64_t frameBytes = source_.bytesPerPacket;
    // Only whole frames are taken: 1003 bytes of stereo 16-bit sound give 250 frames and 1000
    // bytes taken.
    framesIn = inputBytes / frameBytes;
    bytesTaken = framesIn * frameBytes;
    // The resampler's delay can come out with any block, and a partial packet waits; the end
    // adds the packets that bring the decoder's delay out.
    const int64_t framesOut = int64_t(std::ceil(double(framesIn) * ratio)) + 64;
    const int fpp = encoder_->framesPerPacket();
    // Rounds up, so a delay of one frame already costs a packet and a delay of 0 costs none. With
    // 64-frame mono packets of 34 bytes, no delay and equal rates, 1000 frames in make 1064 / 64 =
    // 16 packets, plus 2, so 612 bytes.
    const int64_t delayPackets = (encoder_->decoderDelayFrames() + fpp - 1) / fpp;
    output = (framesOut / fpp + 2 + delayPackets) * packetBytes();
  } else if (source_.onePacketPerSample) {
    // Any packet may be tiny; count one per 16 bytes.
    const int64_t packets = inputBytes / 16 + 1;
    // A packet counts for at least 1024 frames, even where the description gives fewer or 0: 1600
    // bytes make 101 packets and 103424 frames.
    framesIn = packets * std::max<uint32_t>(source_.framesPerPacket, 1024);
    // Two bytes per 16-bit sample and channel. Only the output bytes are capped, at 4 MiB; the
    // frame count above is answered uncapped.
    output = std::min<int64_t>(kLargestVariableOutputAnswer,
                               (int64_t(std::ceil(double(framesIn) * ratio)) + 64) * 2 * targetChannels_);
  } else {
    // Must come before the division below, which a zero packet size would break.
    if (source_.framesPerPacket == 0 || source_.bytesPerPacket == 0) return err::badFormat;
    // A packet begun in the block before completes in this one.
    const int64_t packets = inputBytes / source_.bytesPerPacket + 1;
    // With 34-byte packets of 64 frames, 3400 bytes count as 101 packets, so 6464 frames; at equal
    // rates in mono the output is (6464 + 64) * 2 = 13056 bytes.
    framesIn = packets * source_.framesPerPacket;
    output = (int64_t(std::ceil(double(framesIn) * ratio)) + 64) * 2 * targetChannels_;
  }
  // The sums are kept in 64 bits and tested before narrowing, so a refusal writes none of the
  // answers.
  if (framesIn > INT32_MAX || output > INT32_MAX) return err::paramErr;
  if (inputFrames) *inputFrames = int32_t(framesIn);
  if (inputBytesTaken) *inputBytesTaken = int32_t(bytesTaken);
  if (outputBytes) *outputBytes = int32_t(output);
  // Keeps the largest answers given so far, so a later question about a smaller block does not
  // lower them.
  largestOutputAnswer_ = std::max(largestOutputAnswer_, output);
  largestInputAnswer_ = std::max<int64_t>(largestInputAnswer_, bytesTaken);
  return err::noErr;
}

// Calling it again after success does nothing and answers success. The frame and packet are
// allocated first, for both directions.
OSErr SoundConverter::begin() {
  if (begun_) return err::noErr;
  frame_.reset(av_frame_alloc());
  packet_.reset(av_packet_alloc());
  if (!frame_ || !packet_) return err::memFull;
  const OSErr e = encoding() ? beginEncoding() : beginDecoding();
  // begun_ stays false after a failure, so setInfo still takes settings and begin() can be tried
  // again.
  if (e != err::noErr) {
    codec_.reset();
    return e;
  }
  begun_ = true;
  return err::noErr;
}

// Makes the resampler, or keeps the present one when the input format, rate and channels are
// unchanged. The output side is not compared: other output arguments with the same input keep the
// existing resampler.
bool SoundConverter::configureResampler(AVSampleFormat format, int rate, int channels, AVSampleFormat outFormat,
                                        int outRate, int outChannels) {
  if (resampler_ && format == resamplerInFormat_ && rate == resamplerInRate_ && channels == resamplerInChannels_)
    return true;
  AVChannelLayout inLayout, outLayout;
  av_channel_layout_default(&inLayout, channels);
  av_channel_layout_default(&outLayout, outChannels);
  SwrContext* raw = nullptr;
  const int made = swr_alloc_set_opts2(&raw, &outLayout, outFormat, outRate, &inLayout, format, rate, 0, nullptr);
  // The resampler context holds its own copies of the layouts, so these can go whether or not it
  // was made.
  av_channel_layout_uninit(&inLayout);
  av_channel_layout_uninit(&outLayout);
  // Owned before the tests, so a context that swr_init refuses is freed on return. The members
  // change only after success, and a failure leaves the previous resampler in place.
  ResamplerPtr resampler(raw);
  if (made < 0 || swr_init(resampler.get()) < 0) return false;
  resampler_ = std::move(resampler);
  resamplerInFormat_ = format;
  resamplerInRate_ = rate;
  resamplerInChannels_ = channels;
  return true;
}

// ---- Operations ------------------------------------------------------------------------------

namespace {

// Runs an operation body, turning an allocation failure into a result (no exception leaves).
template <typename Body>
OSErr guarded(Selector selector, Body&& body) {
  // A refusal is returned as it is, without running the body or passing through failOperation.
  if (const OSErr e = operationRefusal(selector)) return e;
  OSErr result;
  try {
    result = body();
  } catch (const std::bad_alloc&) {
    result = err::memFull;
  } catch (...) {
    // Any other exception becomes a result too, so none reaches the caller of an operation.
    result = err::codecFailed;
  }
  // Only failures of the body are handed to failOperation, whose answer is what the caller gets.
  return result == err::noErr ? result : failOperation(selector, result);
}

}  // namespace

OSErr openSoundConverter(const SoundBufferRecord* source, const SoundBufferRecord* target, SoundConverter** converter) {
  return guarded(kSelOpenSoundConverter, [&]() -> OSErr {
    // Once the pointers are known to be good, the answer is set to null, so a failed opening
    // leaves no stale converter behind.
    if (source == nullptr || target == nullptr || converter == nullptr) return err::paramErr;
    *converter = nullptr;
    std::unique_ptr<SoundConverter> made;
    if (const OSErr e = SoundConverter::open(*source, *target, made)) return e;
    *converter = made.release();
    return err::noErr;
  });
}

// Takes back the ownership that openSoundConverter released; the pointer must not be used
// afterwards.
OSErr closeSoundConverter(SoundConverter* converter) {
  return guarded(kSelCloseSoundConverter, [&]() -> OSErr {
    if (converter == nullptr) return err::paramErr;
    // Destroys the converter when the body returns, still inside the guard.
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

// Only the converter is tested here; the callback, the output and the answer pointers go to fill
// as they came.
OSErr fillSoundConverterBuffer(SoundConverter* converter, SoundConverterFillProc fillProc, void* user, void* output,
                               uint32_t capacity, int32_t* bytes, int32_t* frames, int32_t* flags) {
  return guarded(kSelFillSoundConverterBuffer, [&]() -> OSErr {
    if (converter == nullptr) return err::paramErr;
    return converter->fill(fillProc, user, static_cast<uint8_t*>(output), capacity, bytes, frames, flags);
  });
}

}  // namespace orva::platform
