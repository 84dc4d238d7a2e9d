// The decoder session's record: the public slots, then the session's own state.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <memory>

#include "orva.h"
#include "platform/movie/movies.h"
#include "platform/runtime/memory.h"
#include "platform/runtime/types.h"
#include "platform/sound/sound_converter.h"
#include "platform/sound/sound_records.h"
#include "platform/video/offscreen.h"

namespace orva::decoder {

// A frame buffer from calloc: the system's zeroed pages cost nothing until a picture is drawn
// into them, so a movie box stated large costs what is drawn, not what is stated.
struct FreeBlock {
  void operator()(uint8_t* block) const { std::free(block); }
};
using FrameBuffer = std::unique_ptr<uint8_t, FreeBlock>;

// The record handed to the host begins with the public slots; the host never sees past them.
// Times are 64-bit counts of time scale units (a movie at 90000 units per second passes 2^31 of
// them after 6 h 37 min); the host sees seconds only.
struct DecoderSession {
  ORVA_DecoderSession slots;

  int32_t movieOpen;
  platform::Movie movie;
  int16_t movieFileRef;
  int16_t movieResourceId;
  int64_t soundMediaDuration;
  int64_t movieDuration;
  int32_t movieTimeScale;
  int32_t soundTimeScale;
  int32_t offscreenCreated;
  platform::Offscreen offscreen;
  ORVA_StreamInfo streamInfo;
  ORVA_VideoFormat videoFormat;
  ORVA_AudioFormat reportedAudioFormat;
  int32_t pixelFormat;
  // The pictures handed to the host: the offscreen the movie draws into (red, green, blue) lies
  // over this buffer, so each picture is converted once, as it is drawn. framePixels is its
  // first byte on a multiple of 64 bytes, in every session the same alignment: the drawing's
  // trial conversion, whose answer the process keeps, depends on it.
  FrameBuffer frameBuffer;
  uint8_t* framePixels;
  int32_t frameStride;
  // Movie time of the current picture (movie time units). Video and sound times are then both
  // movie times, also for a movie whose video track starts late.
  int64_t videoTime;
  int64_t soundPosition;
  double audioTime;
  double lastChunkDuration;
  int32_t converterOpen;
  platform::SoundConverter* soundConverter;
  platform::ExtendedSoundBufferRecord inputRecord;
  platform::SoundConverterFillProc fillProc;
  int32_t soundEnded;
  std::unique_ptr<uint8_t[]> outputBuffer;
  int32_t outputCapacity;
  int32_t outputBytes;
  platform::Handle sampleHandle;
  int32_t sampleHandleSize;
  // The bytes read per block: the handle's size, less where one block would convert to too much.
  int32_t readBlockSize;
  int32_t sampleHandleLocked;
  platform::Handle soundDescription;
  ORVA_AudioFormat deliveredAudioFormat;
  platform::Media soundMedia;
  platform::Track soundTrack;
  int64_t soundTrackOffset;
  int64_t videoTrackOffset;
  // Whether the movie has a video track: the first one found fixes videoTrackOffset.
  int32_t videoTrackTaken;
  // 1 until the first picture after opening or a seek has been found (see NextVideoFrame).
  int32_t videoSearchInclusive;
  // Media time at which the sound track starts to play (its first edit's media time): sound is
  // read from there, so that a codec's priming is not played and sound and video keep in step.
  int64_t soundMediaStart;
  // Media time at which the sound track stops playing (the end of its edits): sound is cut there,
  // as a player stops it with the movie.
  int64_t soundMediaEnd;
  // Sound media units read before the position, which the converter drops.
  int64_t soundUnitsToSkip;
  // Output frames left before the end of the sound's media: what the converter makes beyond it
  // (whole packets of a damaged table, a codec that makes more than its packets state) is cut.
  int64_t outputFramesLeft;
  // A platform failure while reading the sound's samples (not their end), kept for ReadAudio.
  int32_t soundReadFailed;
};

inline DecoderSession* stateOf(ORVA_DecoderSession* session) { return reinterpret_cast<DecoderSession*>(session); }

}  // namespace orva::decoder
