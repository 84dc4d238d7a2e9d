// Reading a media's samples by media time.
#pragma once

#include <cstdint>
#include <span>

#include "platform/formats/sound_descriptions.h"
#include "platform/movie/movies.h"
#include "platform/runtime/memory.h"
#include "platform/runtime/types.h"

namespace orva::platform {

constexpr Selector kSelReadMediaSamples = 0x0002007E;
// Our own addition to the movie toolbox's operations (no other caller uses this number).
constexpr Selector kSelMediaReadStart = 0x00020402;
constexpr Selector kSelMediaLastPacketSizes = 0x00020403;
constexpr Selector kSelMediaSoundGeometry = 0x00020404;

// Reads, from the sample that covers media time `time`, as many contiguous samples of one
// description as fit maxSize bytes (and maxSamples, 0 meaning no limit) into data, which is
// resized to the bytes read when it is unlocked (a locked handle takes at most its size).
// Sound of fixed packet geometry counts one sample per PCM frame and reads whole packets from the
// packet that holds `time`; variable-size sound counts one sample per packet, and the sizes of the
// packets read are kept for mediaLastPacketSizes.
// Out-values (each may be null): *size the bytes read, *sampleTime the media time of the first
// sample read, *durationPerSample the duration of one sample, *count the samples read.
// description (may be null) receives the sample description: for sound in the layout the sound
// converter's callers read (see movie/sound_descriptions.h), otherwise as stored.
// err::noMoreData when no sample covers `time`; err::ioErr when the bytes cannot be read (a
// truncated file); err::badFormat for a description that cannot be read.
OSErr readMediaSamples(Media media, Handle data, int32_t maxSize, int32_t* size, TimeValue time, TimeValue* sampleTime,
                       TimeValue* durationPerSample, Handle description, int32_t* descriptionIndex, int32_t maxSamples,
                       int32_t* count, int16_t* sampleFlags);

// Variable-size sound: the sizes of the packets the last readMediaSamples of this media read, in
// order (empty for other media). Valid until the next read. Our own addition.
std::span<const uint32_t> mediaLastPacketSizes(Media media);

// Sound: the packet geometry with which this media's samples are read at `time` (of the
// description of the sample that covers it), for the sound converter that decodes them: the
// description's own fields and its codec's rule, and what the sample tables say (samples that
// are packets of their own sizes). err::noMoreData when no sample covers `time`, err::badFormat
// for a media that is not sound or a description that cannot be read. Our own addition.
OSErr mediaSoundGeometry(Media media, TimeValue time, formats::SoundPacketGeometry* geometry);

// The media time at which a read at `time` begins: the start of the sample that covers it (for
// sound in packets, of the packet). -1, and err::noMoreData as the last error, when no sample
// covers `time`.
TimeValue mediaReadStart(Media media, TimeValue time);

}  // namespace orva::platform
