// The fault the decoder faults fuzzer arms for an input, shared by the libFuzzer target, its
// replay driver and the test that replays the seeds: one operation of the platform's fault
// injection fails (it stands in for a failing allocator or a failing runtime) at one of its first
// calls, with one code, once or from then on. The choice comes from a hash of the whole input, so
// every movie seed serves as it is and each mutation tries another fault.
#pragma once

#include <cstdint>
#include <iterator>
#include <span>

#include "platform/movie/media_samples.h"
#include "platform/movie/movie_files.h"
#include "platform/movie/movie_time.h"
#include "platform/movie/movies.h"
#include "platform/movie/sound_description_extensions.h"
#include "platform/runtime/faults.h"
#include "platform/runtime/memory.h"
#include "platform/sound/sound_converter.h"
#include "platform/video/movie_drawing.h"
#include "platform/video/offscreen.h"
#include "platform/video/regions.h"

namespace orva::fuzz {

// Operations a session calls that can fail on good arguments: they allocate, read the file, run a
// codec, or are ones whose result the decoder tests. Queries that cannot fail on a valid object
// (a handle's size, copying bytes, a track's media) and those that release something (close,
// dispose, unlock, end: a release that does nothing is a leak by design) are left out.
constexpr platform::Selector kFailingOperations[] = {
    platform::kSelOpenMovieFile,
    platform::kSelNewMovieFromFile,
    platform::kSelNewOffscreenOverMemory,
    platform::kSelMovieDuration,
    platform::kSelMovieTimeScale,
    platform::kSelMediaType,
    platform::kSelNewHandle,
    platform::kSelNewPointer,
    platform::kSelSetHandleSize,
    platform::kSelReadMediaSamples,
    platform::kSelMediaReadStart,
    platform::kSelMediaSoundGeometry,
    platform::kSelCopySoundDescriptionExtension,
    platform::kSelOpenSoundConverter,
    platform::kSelSetSoundConverterInfo,
    platform::kSelSoundConverterBufferSizes,
    platform::kSelBeginSoundConversion,
    platform::kSelFillSoundConverterBuffer,
    platform::kSelNextInterestingTime,
    platform::kSelUpdateMovie,
    platform::kSelNewRegion,
};

constexpr platform::OSErr kFailureCodes[] = {platform::err::memFull, platform::err::ioErr, platform::err::paramErr,
                                             platform::err::badFormat, platform::err::invalidMovie};

// Calls counted from 1: the first few calls of an operation are where opening and the first
// picture or chunk happen.
constexpr uint32_t kLatestFailingCall = 16;

inline uint64_t hashOf(const uint8_t* data, size_t size) {
  uint64_t hash = 0xcbf29ce484222325u;  // FNV-1a
  for (size_t i = 0; i < size; ++i) hash = (hash ^ data[i]) * 0x100000001b3u;
  return hash;
}

struct ArmedFault {
  platform::Selector selector = 0;
  int nthCall = 0;
  platform::OSErr code = 0;
  bool repeat = false;
};

// Arms the input's fault; platform::faults::disarmAll() ends it.
inline ArmedFault armFaultFor(std::span<const uint8_t> input) {
  const uint64_t hash = hashOf(input.data(), input.size());
  ArmedFault fault;
  fault.selector = kFailingOperations[hash % std::size(kFailingOperations)];
  fault.nthCall = int(1 + (hash >> 16) % kLatestFailingCall);
  fault.code = kFailureCodes[(hash >> 24) % std::size(kFailureCodes)];
  fault.repeat = ((hash >> 32) & 1) != 0;
  platform::faults::armFault(fault.selector, fault.nthCall, fault.code, fault.repeat);
  return fault;
}

}  // namespace orva::fuzz
