// The sound set-up's failure paths, reached through the platform's fault injection (these tests
// link the core, where the fault table lives).
#include <gtest/gtest.h>

#include "decoder_session.h"
#include "orva.h"
#include "platform/movie/media_samples.h"
#include "platform/runtime/faults.h"
#include "platform/sound/sound_converter.h"
#include "test_paths.h"

namespace {

using namespace orva::test;
namespace pf = orva::platform;

// Makes chosen platform calls fail while a sound session opens, seeks or reads, and checks the
// result codes and what state the session is left in. A fault names an operation, which of its
// calls fails, counted from 1, and the error that call returns. It has to be armed just before the
// step under test, since earlier calls of the same operation would use up the count.
class SoundFaults : public CoreDecoderTest {
 protected:
  pf::faults::ScopedFaults faults;
};

// A sound that cannot be set up leaves the movie without sound: it opens and answers as a movie
// without sound does.
TEST_F(SoundFaults, SetUpFailuresLeaveTheMovieWithoutSound) {
  struct Case {
    const char* what;
    pf::Selector selector;
    int nth;
    pf::OSErr code;
    bool withSound;
  };
  const Case cases[] = {
      {"the description cannot be read", pf::kSelReadMediaSamples, 1, pf::err::ioErr, false},
      {"the converter cannot be opened", 0x00250027, 1, pf::err::noCodec, false},
      {"the buffer sizes are refused", 0x00250029, 1, pf::err::badFormat, false},
      {"the conversion cannot begin", 0x0025002A, 1, pf::err::codecFailed, false},
      // Set-infos: "cvbr" is the first, the packet geometry the second, "wave" the third.
      {"the packet geometry refused", 0x0025002E, 2, pf::err::badFormat, false},
      {"the wave extension refused as unknown", 0x0025002E, 3, pf::err::unknownInfo, true},
      {"the wave extension refused otherwise", 0x0025002E, 3, pf::err::badFormat, false},
      {"cvbr refused: its result is not looked at", 0x0025002E, 1, pf::err::badFormat, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    pf::faults::disarmAll();
    pf::faults::armFault(c.selector, c.nth, c.code);
    // AAC keeps its configuration in a wave extension, so its set-up sets "wave".
    Session movie(decoder, fixturePath("aac_stereo.mov"));
    ASSERT_EQ(movie.openResult, ORVA_OK);
    EXPECT_EQ(movie.streamInfo().streams, ORVA_STREAM_VIDEO | (c.withSound ? ORVA_STREAM_AUDIO : 0));
    EXPECT_EQ(movie.audioDataFormat().channels, c.withSound ? 2 : 0);
    std::vector<int16_t> samples;
    EXPECT_EQ(readAllSound(movie.s, samples), c.withSound ? ORVA_ERR_END_OF_STREAM : ORVA_ERR_NO_STREAM);
    pf::faults::disarmAll();
    EXPECT_EQ(movie.s->Seek(movie.s, 0.5), ORVA_OK);
    EXPECT_EQ(movie.s->ReadAudio(movie.s), c.withSound ? ORVA_OK : ORVA_ERR_NO_STREAM);
  }
}

TEST_F(SoundFaults, FailedSeekLeavesNoConverter) {
  Session movie(decoder, fixturePath("sound_only_s16le.mov"));
  ASSERT_EQ(movie.openResult, ORVA_OK);
  // Armed only after opening, so the first call counted is the one the seek makes.
  pf::faults::armFault(0x00250027, 1, pf::err::noCodec);
  EXPECT_EQ(movie.s->Seek(movie.s, 0.5), ORVA_ERR_DECODE);
  EXPECT_EQ(movie.s->ReadAudio(movie.s), ORVA_ERR_DECODE) << "nothing to read from until a seek succeeds";
  pf::faults::disarmAll();
  ASSERT_EQ(movie.s->Seek(movie.s, 0.5), ORVA_OK);
  EXPECT_EQ(movie.s->ReadAudio(movie.s), ORVA_OK);
}

TEST_F(SoundFaults, FillFailureKeepsTheLastChunk) {
  Session movie(decoder, fixturePath("long_s16le.mov"));
  ASSERT_EQ(movie.openResult, ORVA_OK);
  // One chunk is read before the fault is armed, so there is a size and a time to keep.
  ASSERT_EQ(movie.s->ReadAudio(movie.s), ORVA_OK);
  const double time = movie.s->GetAudioTime(movie.s);
  const uint8_t* data = nullptr;
  int32_t bytes = 0;
  movie.s->GetAudioData(movie.s, &data, &bytes);
  pf::faults::armFault(0x0025003F, 1, pf::err::codecFailed);
  EXPECT_EQ(movie.s->ReadAudio(movie.s), ORVA_ERR_DECODE);
  int32_t bytesAfter = 0;
  movie.s->GetAudioData(movie.s, &data, &bytesAfter);
  // Only the chunk's size and time are compared, not its bytes.
  EXPECT_EQ(bytesAfter, bytes);
  EXPECT_EQ(movie.s->GetAudioTime(movie.s), time);
}

}  // namespace
