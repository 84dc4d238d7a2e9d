// The sound pass: the host's PCM, pulled through its audio source, compressed by a sound
// converter to the preset's codec, rate and channels, and added chunk by chunk to a sound track.
#include <algorithm>
#include <cstring>

#include "encoder/encoder_passes.h"
#include "platform/formats/sound_descriptions.h"
#include "platform/movie/media_samples.h"
#include "platform/movie/movie_toolbox.h"
#include "platform/movie/movie_writing.h"
#include "platform/movie/movies.h"
#include "platform/movie/sound_description_extensions.h"
#include "platform/runtime/memory.h"

namespace orva::encoder {
namespace {

namespace pf = orva::platform;
namespace layout = pf::formats::sound_layout;

constexpr pf::FourCC kHostPcm = pf::fourCC("sowt");
constexpr int32_t kTargetFlags = 0x80;
constexpr int32_t kDescriptionSize = 52;
constexpr int16_t kCompressionVariableBitRate = -2;
constexpr uint32_t kLargestPacketFallback = 0x10000;
constexpr int16_t kSoundVolume = 0x0100;
// The largest rate a sound record's unsigned 16.16 field holds; the converter is told a higher
// one on its own.
constexpr int32_t kLargestRecordRate = 65535;
// One host call delivers a tenth of a second of PCM, at least one frame and at most this many, so
// that the input buffer stays small at the highest rates.
constexpr int32_t kLargestInputFrames = 16384;
// The conversion step's answer once the converter has given everything.
constexpr pf::OSErr kEndOfData = -39;

// Copies in the machine's own byte order; memcpy also allows offsets that are not aligned for T.
template <typename T>
void putHost(uint8_t* description, size_t offset, T value) {
  std::memcpy(description + offset, &value, sizeof value);
}

// Needs targetFormat with the delivered rate and packetInfo already filled in by the converter.
// The block at d must hold kDescriptionSize bytes.
void fillDescription(uint8_t* d, const EncoderSession& s) {
  std::memset(d, 0, kDescriptionSize);
  putHost<int32_t>(d, layout::kSize, kDescriptionSize);
  putHost<pf::FourCC>(d, layout::kFormat, s.targetFormat.format);
  putHost<int16_t>(d, layout::kVersion, 1);
  putHost<int16_t>(d, layout::kChannels, s.targetFormat.channels);
  putHost<int16_t>(d, layout::kSampleSize, s.targetFormat.sampleSize);
  putHost<int16_t>(d, layout::kCompressionId, s.packetInfo.compressionId);
  putHost<pf::UnsignedFixed>(d, layout::kSampleRate, s.targetFormat.sampleRate);
  putHost<int32_t>(d, layout::kSamplesPerPacket, s.packetInfo.samplesPerPacket);
  putHost<int32_t>(d, layout::kBytesPerPacket, s.packetInfo.bytesPerPacket);
  // bytesPerPacket is for one channel: 34-byte packets in stereo make 68 bytes a frame.
  putHost<int32_t>(d, layout::kBytesPerFrame, int32_t(s.targetFormat.channels) * s.packetInfo.bytesPerPacket);
  putHost<int32_t>(d, layout::kBytesPerSample, s.packetInfo.bytesPerSample);
}

uint8_t fillCallback(pf::SoundBufferRecord** record, void* user) {
  EncoderSession& s = *static_cast<EncoderSession*>(user);
  if (s.moreInput != 0) {
    pf::lockHandle(s.inputBuffer);
    int32_t bytes = 0;
    if (s.audioSourceProc(s.audioSourceUser, &s.slots, *s.inputBuffer, s.inputCapacity, &bytes) != 0) bytes = 0;
    pf::unlockHandle(s.inputBuffer);
    // A host that claims more than the buffer holds is held to the buffer.
    bytes = std::clamp(bytes, 0, s.inputCapacity);
    const int32_t frames = bytes / (s.hostChannels * 2);
    s.soundBytesTaken += bytes;
    s.soundFramesTaken = s.soundBytesTaken / (s.hostChannels * 2);
    if (bytes == 0) {
      s.moreInput = 0;
      s.inputRecord.sound.buffer = nullptr;
    }
    s.inputRecord.sound.sampleCount = frames;
    s.inputRecord.bufferSize = bytes;
  }
  *record = &s.inputRecord.sound;
  return s.moreInput;
}

// Describes one filling of outputBuffer. samples x sampleDuration is the media time it covers.
struct Chunk {
  int32_t bytes = 0;
  int32_t samples = 0;
  int32_t sampleDuration = 0;
};

pf::OSErr conversionStep(EncoderSession& s, Chunk& chunk) {
  int32_t bytes = 0, frames = 0, flags = 0;
  if (const pf::OSErr e = pf::fillSoundConverterBuffer(s.soundConverter, fillCallback, &s, *s.outputBuffer,
                                                       s.outputBufferSize, &bytes, &frames, &flags))
    return e;
  if (bytes == 0 && (flags & pf::kSoundOutputMore) == 0) {
    if (s.conversionEnded != 0) return kEndOfData;
    if (pf::endSoundConversion(s.soundConverter, *s.outputBuffer, &frames, &bytes) != pf::err::noErr)
      frames = bytes = 0;
    s.conversionEnded = 1;
    if (bytes == 0) return kEndOfData;
  }
  chunk.bytes = bytes;
  if (s.variableBitRate != 0) {
    chunk.samples = frames;
    chunk.sampleDuration = s.packetInfo.samplesPerPacket;
  } else {
    chunk.samples = int32_t(s.packetInfo.samplesPerPacket) * frames;
    chunk.sampleDuration = 1;
  }
  return pf::err::noErr;
}

// A "chan" atom (QuickTime file format, "Audio channel layout atom") naming the layout of the
// track's channels, so that readers need not guess it: version and flags, then the layout tag
// (mono or stereo, by the channel count), no channel bitmap and no channel descriptions.
int32_t attachChannelLayout(EncoderSession& s) {
  constexpr uint32_t kLayoutTagMono = (100u << 16) | 1;
  constexpr uint32_t kLayoutTagStereo = (101u << 16) | 2;
  if (s.targetFormat.channels != 1 && s.targetFormat.channels != 2) return ORVA_OK;
  const uint32_t words[4] = {0, s.targetFormat.channels == 1 ? kLayoutTagMono : kLayoutTagStereo, 0, 0};
  pf::Handle layout = pf::newHandle(int32_t(sizeof words));
  if (layout == nullptr) return ORVA_ERR_FAILED;
  for (size_t i = 0; i < 4; ++i)
    for (size_t b = 0; b < 4; ++b) (*layout)[i * 4 + b] = uint8_t(words[i] >> (24 - 8 * b));  // big-endian
  pf::unlockHandle(s.soundDescription);
  const pf::OSErr added = pf::addSoundDescriptionExtension(s.soundDescription, layout, pf::fourCC("chan"));
  pf::lockHandle(s.soundDescription);
  pf::disposeHandle(layout);
  return added == pf::err::noErr ? ORVA_OK : ORVA_ERR_FAILED;
}

}  // namespace

int32_t setUpSound(EncoderSession& s) {
  // Frames are counted in whole channels; a session without channels is refused at creation.
  if (s.hostChannels < 1) return ORVA_ERR_FAILED;
  const AudioPreset& preset = *s.audioPreset;
  s.sourceFormat = pf::SoundBufferRecord{};
  s.sourceFormat.format = kHostPcm;
  s.sourceFormat.channels = int16_t(s.hostChannels);
  s.sourceFormat.sampleSize = 16;
  s.sourceFormat.sampleRate = pf::UnsignedFixed(uint32_t(std::min(s.hostSampleRate, kLargestRecordRate)) << 16);

  s.targetFormat = pf::SoundBufferRecord{};
  s.targetFormat.flags = kTargetFlags;
  s.targetFormat.format = preset.codec;
  s.targetFormat.channels = int16_t(preset.channels);
  s.targetFormat.sampleSize = int16_t(preset.bits);
  s.targetFormat.sampleRate = pf::UnsignedFixed(uint32_t(preset.sampleRate) << 16);
  if (preset.extension != nullptr) {
    s.soundExtension = pf::newHandle(preset.extensionLength);
    if (s.soundExtension == nullptr) return ORVA_ERR_FAILED;
    pf::lockHandle(s.soundExtension);
    std::memcpy(*s.soundExtension, preset.extension, size_t(preset.extensionLength));
    pf::unlockHandle(s.soundExtension);
  }

  if (pf::openSoundConverter(&s.sourceFormat, &s.targetFormat, &s.soundConverter) != pf::err::noErr)
    return ORVA_ERR_FAILED;
  if (s.hostSampleRate > kLargestRecordRate &&
      pf::setSoundConverterInfo(s.soundConverter, pf::kSoundInfoSourceRate, &s.hostSampleRate) != pf::err::noErr)
    return ORVA_ERR_FAILED;
  pf::setSoundConverterInfo(s.soundConverter, pf::kSoundInfoVariableBitRate, reinterpret_cast<const void*>(1));
  pf::setSoundConverterInfo(s.soundConverter, pf::kSoundInfoOutputRate, &s.targetFormat.sampleRate);
  pf::setSoundConverterInfo(s.soundConverter, pf::kSoundInfoOutputChannels, &s.targetFormat.channels);
  if (s.soundExtension != nullptr) {
    pf::lockHandle(s.soundExtension);
    // With its length, so that the converter's walk over the atoms stays within them.
    const pf::SoundInfoBytes configuration{*s.soundExtension, size_t(pf::handleSize(s.soundExtension))};
    const pf::OSErr taken =
        pf::setSoundConverterInfo(s.soundConverter, pf::kSoundInfoEncoderConfiguration, &configuration);
    pf::unlockHandle(s.soundExtension);
    if (taken != pf::err::noErr) return ORVA_ERR_FAILED;
  }
  pf::UnsignedFixed deliveredRate = s.targetFormat.sampleRate;
  pf::getSoundConverterInfo(s.soundConverter, pf::kSoundInfoDeliveredRate, &deliveredRate);
  s.targetFormat.sampleRate = deliveredRate;
  if (pf::beginSoundConversion(s.soundConverter) != pf::err::noErr) return ORVA_ERR_FAILED;
  s.soundPriming = 0;
  pf::getSoundConverterInfo(s.soundConverter, pf::kSoundInfoPrimingFrames, &s.soundPriming);
  s.packetInfo = pf::SoundPacketInformation{};
  s.packetInfo.recordSize = 20;
  if (pf::getSoundConverterInfo(s.soundConverter, pf::kSoundInfoPacketInformation, &s.packetInfo) != pf::err::noErr)
    return ORVA_ERR_FAILED;

  s.soundDescription = pf::newHandleClear(kDescriptionSize);
  if (pf::memoryError() != pf::err::noErr) return ORVA_ERR_FAILED;
  pf::lockHandle(s.soundDescription);
  fillDescription(*s.soundDescription, s);
  if (s.soundExtension != nullptr) {
    pf::unlockHandle(s.soundDescription);
    if (pf::addSoundDescriptionExtension(s.soundDescription, s.soundExtension, pf::fourCC("wave")) != pf::err::noErr)
      return ORVA_ERR_FAILED;
    pf::lockHandle(s.soundDescription);
  }
  if (attachChannelLayout(s) != ORVA_OK) return ORVA_ERR_FAILED;
  s.variableBitRate = s.packetInfo.compressionId == kCompressionVariableBitRate ? 1 : 0;

  const int32_t inputTarget = std::clamp(s.hostSampleRate / 10, 1, kLargestInputFrames) * s.hostChannels * 2;
  uint32_t largestPacket = 0;
  pf::getSoundConverterInfo(s.soundConverter, pf::kSoundInfoLargestPacket, &largestPacket);
  if (largestPacket == 0) largestPacket = kLargestPacketFallback;
  int32_t inputBytes = 0, outputBytes = 0;
  if (pf::soundConverterBufferSizes(s.soundConverter, inputTarget, nullptr, &inputBytes, &outputBytes) !=
      pf::err::noErr)
    return ORVA_ERR_FAILED;
  s.outputBufferSize = std::max(uint32_t(outputBytes), largestPacket);
  s.outputBuffer = pf::newHandle(int32_t(s.outputBufferSize));
  if (pf::memoryError() != pf::err::noErr) return ORVA_ERR_FAILED;
  pf::lockHandle(s.outputBuffer);
  s.inputCapacity = inputBytes;
  s.inputBuffer = pf::newHandle(s.inputCapacity);
  if (pf::memoryError() != pf::err::noErr) return ORVA_ERR_FAILED;
  pf::keepHandleResident(s.inputBuffer);
  s.inputRecord = pf::ExtendedSoundBufferRecord{};
  s.inputRecord.sound = s.sourceFormat;
  s.inputRecord.sound.flags = pf::kSoundBufferExtended;
  s.inputRecord.sound.buffer = *s.inputBuffer;
  s.inputRecord.recordSize = pf::kExtendedSoundBufferRecordSize;
  s.inputRecord.extendedFlags = pf::kExtendedFlagsEncoder;
  s.moreInput = 1;

  s.soundTrack = pf::newMovieTrack(s.movie, 0, 0, kSoundVolume);
  if (pf::movieToolboxError() != pf::err::noErr) return ORVA_ERR_FAILED;
  s.soundMedia =
      pf::newTrackMedia(s.soundTrack, pf::kMediaTypeSound, pf::TimeScale(s.targetFormat.sampleRate >> 16), nullptr, 0);
  if (pf::movieToolboxError() != pf::err::noErr) return ORVA_ERR_FAILED;
  if (pf::beginMediaEdits(s.soundMedia) != pf::err::noErr) return ORVA_ERR_FAILED;
  return ORVA_OK;
}

// The packets of a chunk that hold the rest of the priming, when the chunk holds more than that:
// the priming is added on its own, so that the track's edit starts where a chunk starts (players
// that honour edits start reading at a chunk's first packet). 0 when there is nothing to split.
int32_t primingPacketsToSplit(const EncoderSession& s, const Chunk& chunk, int64_t mediaAdded) {
  const int64_t primingLeft = int64_t(s.soundPriming) - mediaAdded;
  const int32_t packetFrames = int32_t(s.packetInfo.samplesPerPacket);
  // Fixed packets of samplesPerPacket table samples each (compression ID 0).
  if (s.variableBitRate != 0 || packetFrames <= 0 || primingLeft <= 0 || primingLeft >= chunk.samples ||
      primingLeft % packetFrames != 0 || chunk.samples % packetFrames != 0)
    return 0;
  const int32_t packets = chunk.samples / packetFrames;
  if (chunk.bytes % packets != 0) return 0;
  return int32_t(primingLeft / packetFrames);
}

int32_t writeSoundSamples(EncoderSession& s) {
  Chunk chunk;
  int64_t mediaAdded = 0;  // media time units added so far
  pf::OSErr step = conversionStep(s, chunk);
  while (step == pf::err::noErr) {
    int32_t offset = 0;
    if (const int32_t primingPackets = primingPacketsToSplit(s, chunk, mediaAdded); primingPackets > 0) {
      const int32_t packetBytes = chunk.bytes / (chunk.samples / int32_t(s.packetInfo.samplesPerPacket));
      const int32_t samples = primingPackets * int32_t(s.packetInfo.samplesPerPacket);
      if (pf::addMediaSample(s.soundMedia, s.outputBuffer, 0, primingPackets * packetBytes, chunk.sampleDuration,
                             s.soundDescription, samples, 0, nullptr) != pf::err::noErr)
        return ORVA_ERR_ENCODE;
      offset = primingPackets * packetBytes;
      chunk.bytes -= offset;
      chunk.samples -= samples;
      mediaAdded += samples;
    }
    if (pf::addMediaSample(s.soundMedia, s.outputBuffer, offset, chunk.bytes, chunk.sampleDuration, s.soundDescription,
                           chunk.samples, 0, nullptr) != pf::err::noErr)
      return ORVA_ERR_ENCODE;
    mediaAdded += int64_t(chunk.samples) * chunk.sampleDuration;
    if (s.progressProc != nullptr && s.progressProc(s.progressUser, &s.slots) == 0) return ORVA_ERR_CANCELLED;
    step = conversionStep(s, chunk);
  }
  return step == kEndOfData ? ORVA_OK : ORVA_ERR_ENCODE;
}

int32_t finishSound(EncoderSession& s) {
  if (pf::endMediaEdits(s.soundMedia) != pf::err::noErr) return ORVA_ERR_ENCODE;
  const pf::TimeValue duration = pf::mediaDuration(s.soundMedia);
  // A codec whose decoder gives its sound late (QDesign Music 2 by some 0.1 s) is played from
  // where the host's sound begins, as movies with primed sound (AAC) are: from media time 0 the
  // sound would lag the pictures by that much.
  const pf::TimeValue priming = std::clamp<pf::TimeValue>(s.soundPriming, 0, duration);
  // The track lasts as long as the host's sound: the silence that pads the last packet (and the
  // packets that bring the decoder's delay out) is in the media but not played.
  const int64_t mediaRate = int64_t(s.targetFormat.sampleRate >> 16);
  const int64_t hostLength =
      s.hostSampleRate > 0 ? (s.soundFramesTaken * mediaRate + s.hostSampleRate / 2) / s.hostSampleRate : 0;
  const pf::TimeValue played = pf::TimeValue(std::clamp<int64_t>(hostLength, 0, duration - priming));
  if (pf::insertMediaIntoTrack(s.soundTrack, 0, priming, played, 0x00010000) != pf::err::noErr) return ORVA_ERR_ENCODE;
  return ORVA_OK;
}

// Copes with a set-up that stopped halfway, as null members are skipped, and with a second call,
// as everything is nulled. The converter is closed before the buffers it works on are disposed of.
void releaseSound(EncoderSession& s) {
  if (s.soundConverter != nullptr) pf::closeSoundConverter(s.soundConverter);
  for (pf::Handle* handle : {&s.soundExtension, &s.soundDescription, &s.outputBuffer, &s.inputBuffer}) {
    if (*handle != nullptr) pf::disposeHandle(*handle);
    *handle = nullptr;
  }
  s.soundConverter = nullptr;
}

}  // namespace orva::encoder
