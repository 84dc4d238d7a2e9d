// Delivering the movie's sound, and seeking.
#include "decoder/decoder_slots.h"
#include "platform/truncate.h"

namespace orva::decoder {

int32_t setUpSound(DecoderSession& s, double startSeconds, bool /*fetchDescription*/) {
  double position = double(s.soundTimeScale) * (startSeconds - double(s.soundTrackOffset) / double(s.movieTimeScale));
  int32_t p = truncateToInt32(position);
  if (p < 0) p = 0;
  s.soundPosition = p;
  s.audioTime = s.soundTimeScale > 0 ? double(p) / double(s.soundTimeScale) : 0.0;
  // The sound converter arrives with the sound path; until then no chunk can be converted.
  return ORVA_OK;
}

void endSound(DecoderSession& s) { s.converterOpen = 0; }

int32_t ORVA_CALL readAudio(ORVA_DecoderSession* session) {
  DecoderSession& s = *stateOf(session);
  if ((s.streamInfo.streams & ORVA_STREAM_AUDIO) == 0) return ORVA_ERR_NO_STREAM;
  if (s.soundEnded) return ORVA_ERR_END_OF_STREAM;
  if (!s.converterOpen) return ORVA_ERR_DECODE;
  return ORVA_ERR_DECODE;
}

double ORVA_CALL audioTime(ORVA_DecoderSession* session) {
  const DecoderSession& s = *stateOf(session);
  double time = s.audioTime;
  if (s.soundTrackOffset > 0) time += double(s.soundTrackOffset) / double(s.movieTimeScale);
  return time;
}

int32_t ORVA_CALL audioData(ORVA_DecoderSession* session, const uint8_t** data, int32_t* byteCount) {
  DecoderSession& s = *stateOf(session);
  *data = s.outputBuffer.get();
  *byteCount = s.outputBytes;
  return ORVA_OK;
}

int32_t ORVA_CALL audioDataFormat(ORVA_DecoderSession* session, ORVA_AudioFormat* format) {
  *format = stateOf(session)->outputFormat;
  return ORVA_OK;
}

int32_t ORVA_CALL seek(ORVA_DecoderSession* session, double seconds) {
  DecoderSession& s = *stateOf(session);
  if (s.streamInfo.streams & ORVA_STREAM_AUDIO) {
    endSound(s);
    if (const int32_t result = setUpSound(s, seconds, false); result != ORVA_OK) return result;
  }
  s.videoTime = truncateToInt32(double(s.movieTimeScale) * seconds);
  s.videoSearchInclusive = 1;
  return ORVA_OK;
}

}  // namespace orva::decoder
