// The null-argument rule of orva.h, slot by slot: a null record or out-pointer is answered with the
// slot's own code, and nothing is written, opened or created. Where a slot has two out-pointers,
// the one given is checked to stay as it was.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include "orva.h"
#include "plugin_loader.h"
#include "test_paths.h"

namespace {

using orva::test::fixturePath;
using orva::test::plugin;
using orva::test::utf16;

// What the rows call the slots on: both types, an open decoder session on a movie with pictures
// and sound, an encoder session before its run, and a path where no file may appear.
struct Targets {
  // The two descriptors come from the plug-in and are only called through; the two sessions below
  // are created by the test and destroyed at its end.
  const ORVA_DecoderType* decoder;
  const ORVA_EncoderType* encoder;
  ORVA_DecoderSession* decoding;
  ORVA_EncoderSession* encoding;
  std::u16string movie;
  // The UTF-16 form of the path the test looks for after each row, so a Create that got as far as
  // opening its output would be noticed.
  std::u16string unwritten;
  // Filled with valid settings, so that a refusal in a row can only come from the null argument
  // beside it.
  ORVA_EncodeFormat format;
};

// Sentinels for the out-pointer a row does give: a slot that writes it changes them.
const uint8_t kByte = 0;
// Only the address is compared and the byte is never read. Being non-null, it also exposes a slot
// that clears the pointer to null.
const uint8_t* const kUntouchedPointer = &kByte;
// Neither zero nor a plausible size, so clearing the output shows up as well as filling it. The
// EstimateSize rows widen it to int64_t for their two figures.
constexpr int32_t kUntouchedCount = -777;

struct Row {
  const char* slot;
  // Differs by slot: the getters and the adjusting calls treat null as nothing to do and return
  // ORVA_OK, while others answer with an error code.
  int32_t expected;
  // Takes the targets as an argument instead of capturing them, so the rows hold no state of their
  // own.
  std::function<int32_t(Targets&)> call;
};

// Both out-pointers of a two-pointer getter: each left null in turn, the other given.
template <typename Getter>
std::function<int32_t(Targets&)> pointerNull(Getter getter) {
  // The getter is captured by value because the returned function is called long after this
  // parameter has gone.
  return [getter](Targets& t) {
    int32_t count = kUntouchedCount;
    const int32_t result = getter(t, nullptr, &count);
    EXPECT_EQ(count, kUntouchedCount) << "the count was written";
    return result;
  };
}
// The mirror case: the pointer is given and the count is null. Both helpers take getters of the
// same shape, so one slot can be tested from either side.
template <typename Getter>
std::function<int32_t(Targets&)> countNull(Getter getter) {
  return [getter](Targets& t) {
    const uint8_t* pointer = kUntouchedPointer;
    const int32_t result = getter(t, &pointer, nullptr);
    EXPECT_EQ(pointer, kUntouchedPointer) << "the pointer was written";
    return result;
  };
}

TEST(NullArguments, EverySlotAnswersItsCodeAndWritesNothing) {
  orva::test::StartedPlugin started;
  ASSERT_EQ(started.initResult, ORVA_OK);
  // The initialisers follow the member order of Targets. Both sessions start null, and the
  // unwritten path and the format are filled in below, before any row runs.
  Targets t{plugin().decoder(), plugin().encoder(), nullptr, nullptr, utf16(fixturePath("av_mpeg4_s16le.mov")), {}, {}};
  const std::string dir = orva::test::scratchDirectory("NullArguments");
  const std::string unwritten = dir + "/never.mov";
  t.unwritten = utf16(unwritten);
  // EstimateSize also answers ORVA_ERR_BAD_PARAMETER for a wrong pixel format, pixel aspect or
  // sample size, so a mistake in these settings would let its null-size row pass for the wrong
  // reason.
  t.format.videoEnabled = 1;
  t.format.audioEnabled = 1;
  t.format.video = {64, 48, 25.0, 1.0};
  t.format.pixelFormat = ORVA_PIXEL_FORMAT_RGB24;
  t.format.audio = {44100, 2, 16};
  t.format.videoQuality = 0.5;
  t.format.audioQuality = ORVA_AUDIO_IMA4_44100_STEREO;
  ASSERT_EQ(t.decoder->Open(t.decoder, &t.decoding, t.movie.c_str(), ORVA_PIXEL_FORMAT_RGB24, 0.0), ORVA_OK);
  // A picture and a block of sound are fetched first, so the getters have something to hand out
  // and an untouched output is not merely a sign of having no data.
  ASSERT_EQ(t.decoding->NextVideoFrame(t.decoding), ORVA_OK);
  ASSERT_EQ(t.decoding->ReadAudio(t.decoding), ORVA_OK);
  // This session gets a file of its own, which keeps never.mov absent for the check after each
  // row.
  const std::u16string encoded = utf16(dir + "/session.mov");
  ASSERT_EQ(t.encoder->Create(t.encoder, &t.encoding, encoded.c_str(), &t.format), ORVA_OK);

  const Row rows[] = {
      {"ORVA_GetDecoderType", ORVA_ERR_BAD_PARAMETER, [](Targets&) { return plugin().getDecoderType(nullptr, 0); }},
      {"ORVA_GetEncoderType", ORVA_ERR_BAD_PARAMETER, [](Targets&) { return plugin().getEncoderType(nullptr, 0); }},
      {"Open, session", ORVA_ERR_FAILED,
       [](Targets& t) { return t.decoder->Open(t.decoder, nullptr, t.movie.c_str(), ORVA_PIXEL_FORMAT_RGB24, 0.0); }},
      {"Open, path", ORVA_ERR_NOT_HANDLED,
       [](Targets& t) {
         // Starts null, so the check below shows that no session was handed out along with the
         // error.
         ORVA_DecoderSession* session = nullptr;
         const int32_t result = t.decoder->Open(t.decoder, &session, nullptr, ORVA_PIXEL_FORMAT_RGB24, 0.0);
         EXPECT_EQ(session, nullptr);
         return result;
       }},
      {"AdjustAudioFormat", ORVA_OK, [](Targets& t) { return t.encoder->AdjustAudioFormat(t.encoder, nullptr); }},
      {"AdjustVideoFormat", ORVA_OK, [](Targets& t) { return t.encoder->AdjustVideoFormat(t.encoder, nullptr); }},
      {"EstimateSize, size", ORVA_ERR_BAD_PARAMETER,
       [](Targets& t) {
         int64_t second = kUntouchedCount;
         const int32_t result = t.encoder->EstimateSize(t.encoder, nullptr, &t.format, 10.0, 0, &second);
         EXPECT_EQ(second, kUntouchedCount);
         return result;
       }},
      {"EstimateSize, format", ORVA_ERR_BAD_PARAMETER,
       [](Targets& t) {
         int64_t size = kUntouchedCount, second = kUntouchedCount;
         const int32_t result = t.encoder->EstimateSize(t.encoder, &size, nullptr, 10.0, 0, &second);
         EXPECT_EQ(size, kUntouchedCount);
         EXPECT_EQ(second, kUntouchedCount);
         return result;
       }},
      {"Create, session", ORVA_ERR_BAD_PARAMETER,
       [](Targets& t) { return t.encoder->Create(t.encoder, nullptr, t.unwritten.c_str(), &t.format); }},
      {"Create, session and a name it does not take", ORVA_ERR_BAD_PARAMETER,
       [](Targets& t) { return t.encoder->Create(t.encoder, nullptr, u"never.avi", &t.format); }},
      {"Create, format", ORVA_ERR_BAD_PARAMETER,
       [](Targets& t) {
         ORVA_EncoderSession* session = nullptr;
         const int32_t result = t.encoder->Create(t.encoder, &session, t.unwritten.c_str(), nullptr);
         EXPECT_EQ(session, nullptr);
         return result;
       }},
      {"decoder GetStreamInfo", ORVA_OK, [](Targets& t) { return t.decoding->GetStreamInfo(t.decoding, nullptr); }},
      {"decoder GetVideoFormat", ORVA_OK, [](Targets& t) { return t.decoding->GetVideoFormat(t.decoding, nullptr); }},
      {"decoder GetAudioFormat", ORVA_OK, [](Targets& t) { return t.decoding->GetAudioFormat(t.decoding, nullptr); }},
      {"decoder GetAudioDataFormat", ORVA_OK,
       [](Targets& t) { return t.decoding->GetAudioDataFormat(t.decoding, nullptr); }},
      {"GetVideoFrame, pixels", ORVA_OK, pointerNull([](Targets& t, const uint8_t** p, int32_t* n) {
         return t.decoding->GetVideoFrame(t.decoding, p, n);
       })},
      {"GetVideoFrame, stride", ORVA_OK, countNull([](Targets& t, const uint8_t** p, int32_t* n) {
         return t.decoding->GetVideoFrame(t.decoding, p, n);
       })},
      {"GetAudioData, data", ORVA_OK, pointerNull([](Targets& t, const uint8_t** p, int32_t* n) {
         return t.decoding->GetAudioData(t.decoding, p, n);
       })},
      {"GetAudioData, byte count", ORVA_OK,
       countNull([](Targets& t, const uint8_t** p, int32_t* n) { return t.decoding->GetAudioData(t.decoding, p, n); })},
      {"encoder GetAudioFormat", ORVA_OK, [](Targets& t) { return t.encoding->GetAudioFormat(t.encoding, nullptr); }},
      {"encoder GetVideoFormat", ORVA_OK, [](Targets& t) { return t.encoding->GetVideoFormat(t.encoding, nullptr); }},
      {"GetProgress", ORVA_OK, [](Targets& t) { return t.encoding->GetProgress(t.encoding, nullptr, 10.0); }},
      {"EstimateRunningSize", ORVA_OK,
       [](Targets& t) { return t.encoding->EstimateRunningSize(t.encoding, nullptr, 10.0, 0); }},
  };
  // The checks in the loop do not stop the test, so one failing slot does not hide the rest.
  // Looking for the file after each row ties a stray file to the slot that made it.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.slot);
    EXPECT_EQ(row.call(t), row.expected);
    EXPECT_FALSE(std::filesystem::exists(unwritten)) << "a file was created";
  }

  // The sessions the rows were called on still answer as before.
  ORVA_StreamInfo info{};
  EXPECT_EQ(t.decoding->GetStreamInfo(t.decoding, &info), ORVA_OK);
  // The fixture has both tracks, so the flags must be exactly these two together.
  EXPECT_EQ(info.streams, ORVA_STREAM_AUDIO | ORVA_STREAM_VIDEO);
  ORVA_VideoFormat video{};
  EXPECT_EQ(t.encoding->GetVideoFormat(t.encoding, &video), ORVA_OK);
  // 64 is the width given to Create, so the null calls left the session's format intact.
  EXPECT_EQ(video.width, 64);
  // Both sessions are destroyed while started is still in scope, since it was declared first and
  // is torn down last.
  t.encoding->Destroy(t.encoding);
  t.decoding->Destroy(t.decoding);
}

}  // namespace
