// The figures a host asks for while a run goes on: the share done (the video pass counts for 95 %,
// the sound pass, which follows it, for 5 %) and the expected size of the file.
#include "abi/boundary.h"
#include "abi/null_arguments.h"
#include "encoder/encoder_passes.h"
#include "encoder/estimates.h"

namespace orva::encoder {

int32_t ORVA_CALL progressOf(ORVA_EncoderSession* session, double* progress, double durationSeconds) {
  return abi::atBoundary<int32_t>(ORVA_OK, [&] {
    if (abi::anyNull(progress)) return ORVA_OK;
    const EncoderSession& s = *stateOf(session);
    if (s.soundFramesTaken == 0)
      *progress = 0.95 * double(s.videoFramesWritten) / (s.videoFormat.frameRate * durationSeconds);
    else
      *progress = 0.95 + 0.05 * double(s.soundFramesTaken) / (double(s.hostSampleRate) * durationSeconds);
    return ORVA_OK;
  });
}

int32_t ORVA_CALL runningSizeOf(ORVA_EncoderSession* session, int64_t* size, double durationSeconds, int32_t mode) {
  return abi::atBoundary<int32_t>(ORVA_OK, [&] {
    if (abi::anyNull(size)) return ORVA_OK;
    const EncoderSession& s = *stateOf(session);
    int64_t soundPart = 0;
    if (s.audioEnabled != 0 && s.audioPreset != nullptr)
      soundPart = soundSize(*s.audioPreset, s.targetFormat.channels, durationSeconds);
    const double videoSecondsWritten = double(s.videoFramesWritten) / s.videoFormat.frameRate;
    int64_t remainingVideo = 0;
    if (durationSeconds > videoSecondsWritten)
      remainingVideo = videoSize(s.videoBitRate, durationSeconds - videoSecondsWritten, mode);
    *size =
        saturatingAdd(saturatingAdd(saturatingAdd(s.videoBytesWritten, remainingVideo), soundPart), kContainerOverhead);
    return ORVA_OK;
  });
}

}  // namespace orva::encoder
