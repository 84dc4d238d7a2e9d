// Every platform step of a run failing once, through fault injection: the run answers the code
// of the step that failed, and nothing leaks (the sanitizer build runs this too).
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "encoder_run.h"
#include "ffprobe.h"
#include "platform/movie/movie_writing.h"
#include "platform/runtime/faults.h"
#include "platform/runtime/memory.h"
#include "platform/sound/sound_converter.h"
#include "platform/video/compression_sequence.h"
#include "platform/video/image_compression.h"
#include "platform/video/offscreen.h"

namespace orva::test {
namespace {

namespace pf = orva::platform;

using EncoderFaultsTest = CoreEncoderTest;

// Runs one short encode per table row, each with a different platform call made to fail, and
// compares the two result codes with the row. A row names a selector and which of its calls fails,
// counted from 1, and the codes expected from creating the session and from running it. After the
// codes, the written file is probed, so a failed run must also leave nothing a reader takes for a
// movie. The call counts rest on the order of the encoder's steps, with video before sound, so
// reordering or adding platform calls there means renumbering rows.
struct FaultRow {
  const char* step;
  pf::Selector selector;
  int nthCall;
  int32_t createResult;
  int32_t runResult;
};

// A session of video and IMA 4:1 sound: the video pass makes the first track, media, edits and
// two handles (compressed frame, description), adds 6 samples; the sound pass comes second.
constexpr int64_t kFrames = 6;

TEST_F(EncoderFaultsTest, EachFailingStepGivesItsCode) {
  // Setup steps answer ORVA_ERR_FAILED; compressing, converting, adding samples and finishing
  // tracks or file answer ORVA_ERR_ENCODE. Rows expecting ORVA_OK are steps whose failure the run
  // survives. Counts carry over from the video pass to the sound pass: video takes handles 1 and
  // 2, so sound's buffers are 3 and 4, and with 6 video samples the first sound chunk is
  // AddMediaSample call 7.
  const FaultRow rows[] = {
      {"create the movie file", pf::kSelCreateMovieFile, 1, ORVA_ERR_CREATE_FILE, 0},
      {"video track", pf::kSelNewMovieTrack, 1, ORVA_OK, ORVA_ERR_FAILED},
      {"video media", pf::kSelNewTrackMedia, 1, ORVA_OK, ORVA_ERR_FAILED},
      {"video media edits", pf::kSelBeginMediaEdits, 1, ORVA_OK, ORVA_ERR_FAILED},
      {"frame buffer", pf::kSelNewOffscreen, 1, ORVA_OK, ORVA_ERR_FAILED},
      {"largest frame", pf::kSelMaxCompressionSize, 1, ORVA_OK, ORVA_ERR_FAILED},
      {"compressed-frame buffer", pf::kSelNewHandle, 1, ORVA_OK, ORVA_ERR_FAILED},
      {"image description", pf::kSelNewHandle, 2, ORVA_OK, ORVA_ERR_FAILED},
      {"compression sequence", pf::kSelCompressSequenceBegin, 1, ORVA_OK, ORVA_ERR_FAILED},
      {"reading the data rate", pf::kSelGetCSequenceDataRateParams, 1, ORVA_OK, ORVA_ERR_FAILED},
      {"setting the data rate", pf::kSelSetCSequenceDataRateParams, 1, ORVA_OK, ORVA_ERR_FAILED},
      {"compressing frame 3", pf::kSelCompressSequenceFrame, 3, ORVA_OK, ORVA_ERR_ENCODE},
      {"adding frame 2", pf::kSelAddMediaSample, 2, ORVA_OK, ORVA_ERR_ENCODE},
      {"ending the video edits", pf::kSelEndMediaEdits, 1, ORVA_OK, ORVA_ERR_ENCODE},
      {"inserting the video media", pf::kSelInsertMediaIntoTrack, 1, ORVA_OK, ORVA_ERR_ENCODE},
      {"sound converter", pf::kSelOpenSoundConverter, 1, ORVA_OK, ORVA_ERR_FAILED},
      {"delivered rate (ignored)", pf::kSelGetSoundConverterInfo, 1, ORVA_OK, ORVA_OK},
      {"priming (ignored)", pf::kSelGetSoundConverterInfo, 2, ORVA_OK, ORVA_OK},
      {"packet information", pf::kSelGetSoundConverterInfo, 3, ORVA_OK, ORVA_ERR_FAILED},
      {"largest packet (ignored)", pf::kSelGetSoundConverterInfo, 4, ORVA_OK, ORVA_OK},
      {"beginning the conversion", pf::kSelBeginSoundConversion, 1, ORVA_OK, ORVA_ERR_FAILED},
      {"sound description", pf::kSelNewHandleClear, 1, ORVA_OK, ORVA_ERR_FAILED},
      {"buffer sizes", pf::kSelSoundConverterBufferSizes, 1, ORVA_OK, ORVA_ERR_FAILED},
      {"sound output buffer", pf::kSelNewHandle, 3, ORVA_OK, ORVA_ERR_FAILED},
      {"sound input buffer", pf::kSelNewHandle, 4, ORVA_OK, ORVA_ERR_FAILED},
      {"sound track", pf::kSelNewMovieTrack, 2, ORVA_OK, ORVA_ERR_FAILED},
      {"sound media", pf::kSelNewTrackMedia, 2, ORVA_OK, ORVA_ERR_FAILED},
      {"sound media edits", pf::kSelBeginMediaEdits, 2, ORVA_OK, ORVA_ERR_FAILED},
      {"filling a sound chunk", pf::kSelFillSoundConverterBuffer, 2, ORVA_OK, ORVA_ERR_ENCODE},
      {"adding the first sound chunk", pf::kSelAddMediaSample, kFrames + 1, ORVA_OK, ORVA_ERR_ENCODE},
      {"ending the conversion (no last chunk)", pf::kSelEndSoundConversion, 1, ORVA_OK, ORVA_OK},
      {"ending the sound edits", pf::kSelEndMediaEdits, 2, ORVA_OK, ORVA_ERR_ENCODE},
      {"inserting the sound media", pf::kSelInsertMediaIntoTrack, 2, ORVA_OK, ORVA_ERR_ENCODE},
      {"adding the movie to the file", pf::kSelAddMovieToFile, 1, ORVA_OK, ORVA_ERR_ENCODE},
  };
  // Half a second of mono at 22050 Hz, 11025 samples, which is enough for the conversion to reach
  // the second fill call that one row makes fail.
  std::vector<int16_t> sound(22050 / 2);
  for (size_t i = 0; i < sound.size(); ++i) sound[i] = int16_t(8000 * std::sin(double(i) * 0.05));
  for (const FaultRow& row : rows) {
    SCOPED_TRACE(row.step);
    pf::faults::ScopedFaults faults;
    // Armed before the session exists, because creating the movie file is itself one of the steps.
    // The injected error is memFull in every row, so a difference between the expected codes comes
    // from the step and not from the platform's error.
    pf::faults::armFault(row.selector, row.nthCall, pf::err::memFull);
    const std::string path = dir + "/fault.mov";
    // All rows write to the same path, and a movie left by an earlier successful row would make
    // the probe of a failed run find streams.
    std::filesystem::remove(path);
    EncodeInput input;
    // The sound quality of 0.8 selects the IMA 4:1 preset, whose converter calls the sound rows
    // count.
    input.format = encodeFormat(64, 48, 25, 0.5, 22050, 1, 0.8);
    input.frames = kFrames;
    input.sound = sound;
    const EncodeOutcome outcome = encodeMovie(encoder, path, input);
    EXPECT_EQ(outcome.createResult, row.createResult);
    // With no session there is no run to judge, so that row's runResult is only a filler and the
    // file is not probed.
    if (row.createResult != ORVA_OK) continue;
    EXPECT_EQ(outcome.runResult, row.runResult);
    // A run that fails leaves the file without a movie; one that succeeds, a movie readers open.
    EXPECT_EQ(probeStreams(path).empty(), row.runResult != ORVA_OK);
  }
}

// From 640x480 up the frames go through the queue of the group encoders: a queued frame, a frame
// taken back or a frame added that fails ends the run with ORVA_ERR_ENCODE while the encoders
// still hold frames, which go with the session.
TEST_F(EncoderFaultsTest, FailingQueuedFramesGiveTheEncodeCode) {
  if (std::thread::hardware_concurrency() < 2)
    GTEST_SKIP() << "one processor: every picture is compressed on one encoder";
  const FaultRow rows[] = {
      {"queuing frame 3", pf::kSelCompressSequenceQueueFrame, 3, ORVA_OK, ORVA_ERR_ENCODE},
      {"queuing frame 20", pf::kSelCompressSequenceQueueFrame, 20, ORVA_OK, ORVA_ERR_ENCODE},
      {"taking a frame back", pf::kSelCompressSequenceTakeFrame, 4, ORVA_OK, ORVA_ERR_ENCODE},
      {"adding frame 2", pf::kSelAddMediaSample, 2, ORVA_OK, ORVA_ERR_ENCODE},
  };
  for (const FaultRow& row : rows) {
    SCOPED_TRACE(row.step);
    pf::faults::ScopedFaults faults;
    pf::faults::armFault(row.selector, row.nthCall, pf::err::memFull);
    const std::string path = dir + "/fault_queued.mov";
    std::filesystem::remove(path);
    EncodeInput input;
    input.format = encodeFormat(640, 480, 25, 0.5);
    input.frames = 30;
    const EncodeOutcome outcome = encodeMovie(encoder, path, input);
    EXPECT_EQ(outcome.createResult, row.createResult);
    EXPECT_EQ(outcome.runResult, row.runResult);
    EXPECT_TRUE(probeStreams(path).empty());
  }
}

}  // namespace
}  // namespace orva::test
