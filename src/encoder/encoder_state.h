// The encoder session's record: the public slots, then the session's own state.
#pragma once

#include <cstdint>
#include <memory>

#include "encoder/presets.h"
#include "orva.h"
#include "platform/movie/movies.h"
#include "platform/runtime/memory.h"
#include "platform/runtime/types.h"
#include "platform/sound/sound_converter.h"
#include "platform/sound/sound_records.h"
#include "platform/video/compression_sequence.h"
#include "platform/video/offscreen.h"

namespace orva::encoder {

// The record handed to the host begins with the public slots; the host never sees past them.
struct EncoderSession {
  ORVA_EncoderSession slots;

  std::unique_ptr<char[]> outputPath;
  int32_t audioEnabled;
  int32_t videoEnabled;
  ORVA_ProgressProc progressProc;
  void* progressUser;
  const AudioPreset* audioPreset;
  ORVA_AudioSourceProc audioSourceProc;
  void* audioSourceUser;
  ORVA_AudioFormat hostAudioFormat;
  const VideoQualityPoint* videoPoint;
  double videoBitRate;
  ORVA_FrameSourceProc frameSourceProc;
  void* frameSourceUser;
  ORVA_VideoFormat videoFormat;
  platform::Movie movie;
  int16_t movieFileRef;
  platform::Track videoTrack;
  platform::Media videoMedia;
  platform::Offscreen offscreen;
  platform::CompressionSequence compressionSequence;
  platform::FourCC codecType;
  int32_t codecComponent;
  uint16_t codecFlags;
  platform::Handle imageDescription;
  platform::Handle frameDataHandle;
  uint8_t* frameData;
  int32_t timeScale;
  int32_t frameDuration;
  int32_t frameWidth;
  int32_t frameHeight;
  int64_t videoFramesWritten;
  int64_t videoBytesWritten;
  platform::Track soundTrack;
  platform::Media soundMedia;
  int32_t hostChannels;
  int32_t hostSampleRate;
  // The sound pass's state (sound_pass.cpp).
  platform::SoundBufferRecord sourceFormat;
  uint8_t moreInput;
  platform::Handle inputBuffer;
  int32_t inputCapacity;
  platform::SoundBufferRecord targetFormat;  // its channels are 0 until the sound pass is set up
  platform::Handle soundExtension;
  platform::Handle soundDescription;
  platform::SoundPacketInformation packetInfo;
  int32_t variableBitRate;
  platform::Handle outputBuffer;
  uint32_t outputBufferSize;
  platform::SoundConverter* soundConverter;
  int32_t conversionEnded;
  platform::ExtendedSoundBufferRecord inputRecord;
  int64_t soundFramesTaken;  // whole frames of all the bytes taken (a block may end inside a frame)
  int64_t soundBytesTaken;
  // Media time units of the sound the codec puts before the host's first frame: the sound track
  // plays from there, so that it keeps in step with the pictures.
  int32_t soundPriming;
  // Run is called once: a second call finds this set and touches nothing.
  int32_t runStarted;
  // Set while Run is on the stack: the host's callbacks may not destroy the session or take its
  // sources away.
  int32_t runOnStack;
};

inline EncoderSession* stateOf(ORVA_EncoderSession* session) { return reinterpret_cast<EncoderSession*>(session); }

}  // namespace orva::encoder
