// The decoder session's slots, and the steps opening and Destroy share with them.
#pragma once

#include <cstdint>

#include "decoder/decoder_state.h"
#include "orva.h"

namespace orva::decoder {

// Fills the version word and the seventeen slots.
void fillSlots(ORVA_DecoderSession& slots);

void ORVA_CALL destroySession(ORVA_DecoderSession* session);

// Video (video_frames.cpp).
int32_t ORVA_CALL nextVideoFrame(ORVA_DecoderSession* session);
double ORVA_CALL videoTime(ORVA_DecoderSession* session);
int32_t ORVA_CALL videoFrame(ORVA_DecoderSession* session, const uint8_t** pixels, int32_t* stride);

// Sound (sound_delivery.cpp).
// Positions the sound at startSeconds and opens its converter; fetchDescription first reads the
// sound description. ORVA_OK or ORVA_ERR_DECODE.
int32_t setUpSound(DecoderSession& session, double startSeconds, bool fetchDescription);
// Ends and closes the converter if one is open.
void endSound(DecoderSession& session);
int32_t ORVA_CALL readAudio(ORVA_DecoderSession* session);
double ORVA_CALL audioTime(ORVA_DecoderSession* session);
int32_t ORVA_CALL audioData(ORVA_DecoderSession* session, const uint8_t** data, int32_t* byteCount);
int32_t ORVA_CALL audioDataFormat(ORVA_DecoderSession* session, ORVA_AudioFormat* format);
int32_t ORVA_CALL seek(ORVA_DecoderSession* session, double seconds);

}  // namespace orva::decoder
