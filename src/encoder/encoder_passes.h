// The steps of a run: the video pass (video_pass.cpp), the sound pass (sound_pass.cpp) and the
// running figures the host may ask for from inside its callbacks (running_estimates.cpp). Each
// step returns ORVA_OK or the code that ends the run.
#pragma once

#include <cstdint>

#include "encoder/encoder_state.h"
#include "orva.h"

namespace orva::encoder {

int32_t setUpVideo(EncoderSession& s);
int32_t writeVideoFrames(EncoderSession& s);
int32_t finishVideo(EncoderSession& s);

int32_t setUpSound(EncoderSession& s);
int32_t writeSoundSamples(EncoderSession& s);
int32_t finishSound(EncoderSession& s);
// Closes the sound pass's converter and disposes of its handles, whichever exist.
void releaseSound(EncoderSession& s);

int32_t ORVA_CALL progressOf(ORVA_EncoderSession* session, double* progress, double durationSeconds);
int32_t ORVA_CALL runningSizeOf(ORVA_EncoderSession* session, int64_t* size, double durationSeconds, int32_t mode);

}  // namespace orva::encoder
