// Delivering the movie's sound: raw samples of the first sound track are read in blocks of up to
// 1 MiB and fed to a sound converter through the fill callback; the converter decodes and
// resamples them to 16-bit little-endian PCM at 44100 Hz. Also seeking.
#include <algorithm>
#include <climits>
#include <memory>

#include "abi/boundary.h"
#include "abi/null_arguments.h"
#include "decoder/decoder_slots.h"
#include "platform/formats/sound_descriptions.h"
#include "platform/movie/media_samples.h"
#include "platform/movie/movie_toolbox.h"
#include "platform/movie/sound_description_extensions.h"
#include "platform/runtime/memory.h"
#include "platform/runtime/truncate.h"

namespace orva::decoder {
namespace {

namespace pf = orva::platform;
namespace layout = pf::formats::sound_layout;

constexpr pf::UnsignedFixed kRate44100 = 0xAC440000u;
constexpr int32_t kOutputSlack = 0x10000;
// The output of one block at most: a source rate of a few hertz resampled to 44100 Hz turns a
// 1 MiB block into gigabytes, so the blocks of a low rate are read smaller.
constexpr int32_t kLargestOutputBlock = 16 << 20;
constexpr int32_t kSmallestReadBlock = 4096;
static_assert(kLargestOutputBlock + kOutputSlack <= ORVA_AUDIO_CHUNK_MAX_BYTES,
              "a chunk fits the bound hosts are promised");

// Hands the converter the next block of raw sound, read at soundPosition.
uint8_t fillCallback(pf::SoundBufferRecord** record, void* user) {
  DecoderSession& s = *static_cast<DecoderSession*>(user);
  bool supplied = false;
  if (s.soundPosition < s.soundMediaDuration) {
    int32_t size = 0;
    pf::TimeValue firstTime = 0;
    pf::TimeValue sampleDuration = 0;
    int32_t count = 0;
    const pf::OSErr result = pf::readMediaSamples(s.soundMedia, s.sampleHandle, s.readBlockSize, &size, s.soundPosition,
                                                  &firstTime, &sampleDuration, nullptr, nullptr, 0, &count, nullptr);
    // A read must move the position on: one that does not (tables that contradict themselves)
    // would hand out the same sound for ever, so it ends the sound.
    int64_t next = 0;
    const bool moved = !__builtin_mul_overflow(sampleDuration, int64_t(count), &next) &&
                       !__builtin_add_overflow(next, firstTime, &next) && next > s.soundPosition;
    if (result == pf::err::noErr && size != 0 && moved) {
      s.soundPosition = next;
      const double sourceRate = double(s.inputRecord.sound.sampleRate >> 16);
      s.inputRecord.sound.sampleCount =
          truncateToInt32(double(sampleDuration) * double(count) * sourceRate / double(s.soundTimeScale));
      s.inputRecord.bufferSize = size;
      s.inputRecord.sound.buffer = *s.sampleHandle;
      const std::span<const uint32_t> packets = pf::mediaLastPacketSizes(s.soundMedia);
      s.inputRecord.packetCount = int32_t(packets.size());
      s.inputRecord.packetSizes = packets.data();
      // Without the sizes of its packets the block would be taken for one packet.
      supplied = pf::movieToolboxError() == pf::err::noErr;
      if (!supplied) s.soundReadFailed = 1;
    } else if (result != pf::err::noErr && result != pf::err::noMoreData) {
      s.soundReadFailed = 1;
    }
  }
  if (!supplied) {
    s.inputRecord.sound.buffer = nullptr;
    s.inputRecord.sound.sampleCount = 0;
    s.inputRecord.bufferSize = 0;
    s.inputRecord.packetCount = 0;
    s.inputRecord.packetSizes = nullptr;
  }
  *record = &s.inputRecord.sound;
  return supplied ? 1 : 0;
}

// Closes the converter of a set-up that failed: the session has no sound until a seek sets it up.
int32_t closeAfterFailedSetUp(DecoderSession& s) {
  pf::closeSoundConverter(s.soundConverter);
  s.soundConverter = nullptr;
  return ORVA_ERR_DECODE;
}

// Hands the description's "wave" extension, if it has one, to the converter. Every step's result
// is looked at before its output is used: a size that could not be had, a block that could not
// be made or bytes that were not copied set up no codec. False when the set-up cannot go on.
bool giveWave(DecoderSession& s) {
  pf::Handle extension = pf::newHandle(0);
  if (extension == nullptr) return false;
  const pf::OSErr copied = pf::copySoundDescriptionExtension(s.soundDescription, &extension, pf::kSoundInfoWave);
  if (copied != pf::err::noErr) {
    if (extension != nullptr) pf::disposeHandle(extension);
    return copied == pf::err::extensionNotFound;
  }
  pf::OSErr kept = pf::err::memFull;
  const int32_t size = pf::handleSize(extension);
  if (pf::memoryError() == pf::err::noErr && size > 0) {
    pf::lockHandle(extension);
    if (pf::memoryError() == pf::err::noErr) {
      void* block = pf::newPointer(size);
      if (block != nullptr) {
        pf::copyBytes(*extension, block, size);
        if (pf::memoryError() == pf::err::noErr) {
          const pf::SoundInfoBytes wave{static_cast<const uint8_t*>(block), size_t(size)};
          kept = pf::setSoundConverterInfo(s.soundConverter, pf::kSoundInfoWave, &wave);
        }
        pf::disposePointer(block);
      }
      pf::unlockHandle(extension);
    }
  }
  pf::disposeHandle(extension);
  // A source that needs nothing from a "wave" answers that it does not know the code.
  return kept == pf::err::noErr || kept == pf::err::unknownInfo;
}

// Tells the converter how the media's samples hold their packets: what a version 1 description
// says (QCELP at half rate in 17-byte packets) and what the sample tables say, which the source
// record cannot carry. A description whose geometry the media cannot give leaves the converter
// with the record's; any other failure ends the set-up. *sourceRate becomes the geometry's rate,
// which is exact also where the description's 16.16 field cannot hold it (65536 Hz and above).
bool giveGeometry(DecoderSession& s, double* sourceRate) {
  pf::formats::SoundPacketGeometry geometry;
  const pf::OSErr found = pf::mediaSoundGeometry(s.soundMedia, 0, &geometry);
  if (found == pf::err::badFormat) return true;
  if (found != pf::err::noErr) return false;
  if (pf::setSoundConverterInfo(s.soundConverter, pf::kSoundInfoSourceGeometry, &geometry) != pf::err::noErr)
    return false;
  *sourceRate = geometry.sampleRate;
  return true;
}

// Opens and begins a converter from the description's format to the delivered format.
int32_t setUpConverter(DecoderSession& s, const uint8_t* description) {
  pf::SoundBufferRecord source;
  source.flags = 0;
  source.format = layout::readHost<pf::FourCC>(description + layout::kFormat);
  source.channels = layout::readHost<int16_t>(description + layout::kChannels);
  source.sampleSize = layout::readHost<int16_t>(description + layout::kSampleSize);
  source.sampleRate = layout::readHost<pf::UnsignedFixed>(description + layout::kSampleRate);
  pf::SoundBufferRecord target;
  target.flags = 0;
  target.format = pf::fourCC("sowt");
  target.channels = source.channels;
  target.sampleSize = 16;
  target.sampleRate = kRate44100;

  if (pf::openSoundConverter(&source, &target, &s.soundConverter) != pf::err::noErr) return ORVA_ERR_DECODE;
  const int32_t variableBitRate = 1;
  pf::setSoundConverterInfo(s.soundConverter, pf::kSoundInfoVariableBitRate, &variableBitRate);

  double sourceRate = double(source.sampleRate) / 65536.0;
  if (!giveGeometry(s, &sourceRate)) return closeAfterFailedSetUp(s);
  if (!giveWave(s)) return closeAfterFailedSetUp(s);

  if (s.soundUnitsToSkip > 0) {
    const int64_t sourceFrames = truncateToInt64(double(s.soundUnitsToSkip) * sourceRate / double(s.soundTimeScale));
    if (pf::setSoundConverterInfo(s.soundConverter, pf::kSoundInfoSkipSourceFrames, &sourceFrames) != pf::err::noErr)
      return closeAfterFailedSetUp(s);
  }

  int32_t inputFrames = 0, inputBytes = 0, outputBytes = 0;
  s.readBlockSize = s.sampleHandleSize;
  for (;;) {
    if (pf::soundConverterBufferSizes(s.soundConverter, s.readBlockSize, &inputFrames, &inputBytes, &outputBytes) !=
        pf::err::noErr)
      return closeAfterFailedSetUp(s);
    if (outputBytes <= kLargestOutputBlock || s.readBlockSize / 2 < kSmallestReadBlock) break;
    s.readBlockSize /= 2;
  }
  if (outputBytes > kLargestOutputBlock) return closeAfterFailedSetUp(s);
  if (s.outputCapacity < outputBytes) {
    s.outputBuffer = std::make_unique<uint8_t[]>(size_t(outputBytes) + kOutputSlack);
    s.outputCapacity = outputBytes + kOutputSlack;
  }
  if (pf::beginSoundConversion(s.soundConverter) != pf::err::noErr) return closeAfterFailedSetUp(s);
  s.inputRecord = pf::ExtendedSoundBufferRecord{};
  s.inputRecord.sound = source;
  s.inputRecord.sound.buffer = *s.sampleHandle;
  s.inputRecord.sound.flags = pf::kSoundBufferExtended;
  s.inputRecord.recordSize = pf::kExtendedSoundBufferRecordSize;
  s.inputRecord.extendedFlags = pf::kExtendedFlagsDecoder;

  s.deliveredAudioFormat.channels = target.channels;
  s.deliveredAudioFormat.bitsPerSample = target.sampleSize;
  s.deliveredAudioFormat.sampleRate = int32_t(target.sampleRate >> 16);
  s.fillProc = fillCallback;
  s.converterOpen = 1;
  return ORVA_OK;
}

}  // namespace

int32_t setUpSound(DecoderSession& s, double startSeconds, bool fetchDescription) {
  if (fetchDescription) {
    if (pf::readMediaSamples(s.soundMedia, s.sampleHandle, s.sampleHandleSize, nullptr, 0, nullptr, nullptr,
                             s.soundDescription, nullptr, 1, nullptr, nullptr) != pf::err::noErr)
      return ORVA_ERR_DECODE;
  }
  int64_t position = truncateToInt64(double(s.soundTimeScale) *
                                     (startSeconds - double(s.soundTrackOffset) / double(s.movieTimeScale)));
  if (position < 0) position = 0;
  s.audioTime = double(position) / double(s.soundTimeScale);
  // Times are measured from the start of the sound's play, which is where the track's edit list
  // starts its media (a codec's priming lies before it). Reading starts a little earlier, at the
  // start of a packet, so that codecs whose packets overlap have their run-up; the converter drops
  // what was read before the position.
  int64_t wanted = 0;
  if (__builtin_add_overflow(position, s.soundMediaStart, &wanted)) wanted = INT64_MAX;
  const int64_t runUp = std::max<int64_t>(0, wanted - s.soundTimeScale / 10);
  const pf::TimeValue readFrom = pf::mediaReadStart(s.soundMedia, pf::TimeValue(runUp));
  s.soundPosition = readFrom >= 0 && readFrom <= wanted ? readFrom : pf::TimeValue(wanted);
  s.soundUnitsToSkip = wanted - s.soundPosition;
  const int64_t soundEnd = std::min(s.soundMediaDuration, s.soundMediaEnd);
  const int64_t unitsLeft = std::max<int64_t>(0, soundEnd - wanted);
  const __int128 framesLeft = (__int128(unitsLeft) * (kRate44100 >> 16) + s.soundTimeScale - 1) / s.soundTimeScale;
  s.outputFramesLeft = int64_t(std::min<__int128>(framesLeft, INT64_MAX));
  s.soundReadFailed = 0;
  // A seek starts the sound afresh: readable again after its end, and the first chunk starts at
  // the new position rather than after the length of a chunk read before the seek.
  s.soundEnded = 0;
  s.lastChunkDuration = 0;
  if (s.soundDescription == nullptr) return ORVA_ERR_DECODE;
  pf::lockHandle(s.soundDescription);
  if (pf::memoryError() != pf::err::noErr) return ORVA_ERR_DECODE;
  const int32_t result = setUpConverter(s, *s.soundDescription);
  pf::unlockHandle(s.soundDescription);
  return result;
}

void endSound(DecoderSession& s) {
  if (!s.converterOpen) return;
  int32_t frames = 0, bytes = 0;
  pf::endSoundConversion(s.soundConverter, s.outputBuffer.get(), &frames, &bytes);
  pf::closeSoundConverter(s.soundConverter);
  s.soundConverter = nullptr;
  s.converterOpen = 0;
}

namespace {

int32_t readNextChunk(DecoderSession& s) {
  if ((s.streamInfo.streams & ORVA_STREAM_AUDIO) == 0) return ORVA_ERR_NO_STREAM;
  if (s.soundEnded) return ORVA_ERR_END_OF_STREAM;
  // After a seek whose set-up failed there is no converter to read from.
  if (!s.converterOpen) return ORVA_ERR_DECODE;
  int32_t bytes = 0, frames = 0, flags = 0;
  if (pf::fillSoundConverterBuffer(s.soundConverter, s.fillProc, &s, s.outputBuffer.get(), uint32_t(s.outputCapacity),
                                   &bytes, &frames, &flags) != pf::err::noErr)
    return ORVA_ERR_DECODE;
  if (s.soundReadFailed) {
    s.soundEnded = 1;
    return ORVA_ERR_DECODE;
  }
  if ((flags & pf::kSoundOutputMore) == 0) s.soundEnded = 1;
  const int32_t frameBytes = (s.deliveredAudioFormat.bitsPerSample / 8) * s.deliveredAudioFormat.channels;
  int64_t deliveredFrames = frameBytes > 0 ? bytes / frameBytes : 0;
  if (deliveredFrames >= s.outputFramesLeft) {
    s.soundEnded = 1;
    deliveredFrames = s.outputFramesLeft;
  }
  // A chunk of no sound that ends the sound (a position at or past its end) is the end itself.
  if (deliveredFrames == 0 && s.soundEnded) return ORVA_ERR_END_OF_STREAM;
  s.outputFramesLeft -= deliveredFrames;
  s.audioTime += s.lastChunkDuration;
  s.outputBytes = int32_t(deliveredFrames) * frameBytes;
  s.lastChunkDuration = double(deliveredFrames) / double(s.deliveredAudioFormat.sampleRate);
  return ORVA_OK;
}

int32_t seekTo(DecoderSession& s, double seconds) {
  if (s.streamInfo.streams & ORVA_STREAM_AUDIO) {
    endSound(s);
    if (const int32_t result = setUpSound(s, seconds, false); result != ORVA_OK) return result;
  }
  s.videoTime = truncateToInt64(double(s.movieTimeScale) * seconds);
  s.videoSearchInclusive = 1;
  return ORVA_OK;
}

}  // namespace

// Converting and setting up allocate in the platform; running out of memory there reaches the
// host as a failed conversion, never as an exception.
int32_t ORVA_CALL readAudio(ORVA_DecoderSession* session) {
  return abi::atBoundary<int32_t>(ORVA_ERR_DECODE, [&] { return readNextChunk(*stateOf(session)); });
}

double ORVA_CALL audioTime(ORVA_DecoderSession* session) {
  const DecoderSession& s = *stateOf(session);
  double time = s.audioTime;
  if (s.soundTrackOffset > 0) time += double(s.soundTrackOffset) / double(s.movieTimeScale);
  return time;
}

int32_t ORVA_CALL audioData(ORVA_DecoderSession* session, const uint8_t** data, int32_t* byteCount) {
  if (abi::anyNull(data, byteCount)) return ORVA_OK;
  DecoderSession& s = *stateOf(session);
  *data = s.outputBuffer.get();
  *byteCount = s.outputBytes;
  return ORVA_OK;
}

int32_t ORVA_CALL audioDataFormat(ORVA_DecoderSession* session, ORVA_AudioFormat* format) {
  if (abi::anyNull(format)) return ORVA_OK;
  *format = stateOf(session)->deliveredAudioFormat;
  return ORVA_OK;
}

int32_t ORVA_CALL seek(ORVA_DecoderSession* session, double seconds) {
  return abi::atBoundary<int32_t>(ORVA_ERR_DECODE, [&] { return seekTo(*stateOf(session), seconds); });
}

}  // namespace orva::decoder
