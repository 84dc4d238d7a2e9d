// The sound converter's fill loop, the same for both directions: blocks taken from the fill
// callback, converted output copied out of the staging buffer a fill at a time, and the end of
// the conversion, which converts what is held without asking for more input.
#include <algorithm>
#include <cstring>

#include "platform/sound/sound_converter_state.h"

namespace orva::platform {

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
    bytes = int64_t(formats::bytesForFrames(source_, uint64_t(record->sampleCount)));
  if (bytes <= 0 || record->buffer == nullptr) {
    yielded = true;
    return false;
  }
  block_ = record->buffer;
  blockBytes_ = size_t(bytes);
  blockOffset_ = 0;
  if (!encoding() && source_.onePacketPerSample) {
    // The sizes of the block's packets come with the block; without them it is one packet.
    packetSizes_.clear();
    if (record->flags & kSoundBufferExtended) {
      const auto& extended = *reinterpret_cast<const ExtendedSoundBufferRecord*>(record);
      if (extended.packetSizes != nullptr && extended.packetCount > 0)
        packetSizes_.assign(extended.packetSizes, extended.packetSizes + extended.packetCount);
    }
    packetIndex_ = 0;
  }
  return true;
}

SoundConverter::Produced SoundConverter::produce(SoundConverterFillProc fillProc, void* user) {
  return encoding() ? produceEncoded(fillProc, user) : produceDecoded(fillProc, user);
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
  if (encoding()) limit = std::max<int64_t>(limit, packetBytes());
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

}  // namespace orva::platform
