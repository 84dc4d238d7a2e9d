/*
 * Binds a session's slots to the functions behind them and answers the getters that only copy
 * stored state. openDecoderSession fills the slots before it opens the movie; the getters then
 * read what openSession stored in the same record.
 */
#include "decoder/decoder_slots.h"

#include "abi/null_arguments.h"

namespace orva::decoder {
namespace {

int32_t ORVA_CALL streamInfo(ORVA_DecoderSession* session, ORVA_StreamInfo* info) {
  // A null destination is no error: nothing is written and the call still succeeds.
  if (abi::anyNull(info)) return ORVA_OK;
  *info = stateOf(session)->streamInfo;
  return ORVA_OK;
}

int32_t ORVA_CALL videoFormat(ORVA_DecoderSession* session, ORVA_VideoFormat* format) {
  if (abi::anyNull(format)) return ORVA_OK;
  *format = stateOf(session)->videoFormat;
  return ORVA_OK;
}

// Constant because openSession refuses any format but 1.
int32_t ORVA_CALL pixelFormat(ORVA_DecoderSession*) { return 1; }

// This copy is taken before any sound track is set up, so its channel count stays 0;
// audioDataFormat gives the converter's.
int32_t ORVA_CALL reportedAudioFormatOf(ORVA_DecoderSession* session, ORVA_AudioFormat* format) {
  if (abi::anyNull(format)) return ORVA_OK;
  *format = stateOf(session)->reportedAudioFormat;
  return ORVA_OK;
}

// One function for the four reserved slots.
int32_t ORVA_CALL reserved(ORVA_DecoderSession*) { return 0; }

}  // namespace

void fillSlots(ORVA_DecoderSession& slots) {
  slots.version = 1;
  slots.Destroy = destroySession;
  slots.GetStreamInfo = streamInfo;
  slots.GetVideoFormat = videoFormat;
  slots.GetPixelFormat = pixelFormat;
  slots.GetAudioFormat = reportedAudioFormatOf;
  // Reserved slots stay callable and answer 0.
  slots.ReservedA = reserved;
  slots.ReservedB = reserved;
  slots.NextVideoFrame = nextVideoFrame;
  slots.GetVideoTime = videoTime;
  slots.GetVideoFrame = videoFrame;
  slots.ReservedC = reserved;
  slots.ReadAudio = readAudio;
  slots.GetAudioTime = audioTime;
  slots.GetAudioData = audioData;
  slots.ReservedD = reserved;
  slots.GetAudioDataFormat = audioDataFormat;
  slots.Seek = seek;
}

}  // namespace orva::decoder
