// The plug-in as a host sees it: loaded with dlopen, descriptors enumerated, constant slots called.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "orva.h"
#include "plugin_loader.h"
#include "test_paths.h"

namespace {

using orva::test::plugin;
using orva::test::utf16;

// A null text becomes a visible placeholder, because building a string from a null pointer is
// undefined. The comparison then fails with a readable value instead of crashing the test.
std::u16string text(const ORVA_Char16* value) { return value ? std::u16string(value) : u"(null)"; }

TEST(Descriptors, CountsAndIndices) {
  EXPECT_EQ(plugin().decoderTypeCount(), 1);
  EXPECT_EQ(plugin().encoderTypeCount(), 1);

  const ORVA_DecoderType* decoder = nullptr;
  EXPECT_EQ(plugin().getDecoderType(&decoder, 0), ORVA_OK);
  // Fatal on failure, since the next line reads through the pointer.
  ASSERT_NE(decoder, nullptr);
  EXPECT_EQ(decoder->version, 1);
  const ORVA_EncoderType* encoder = nullptr;
  EXPECT_EQ(plugin().getEncoderType(&encoder, 0), ORVA_OK);
  ASSERT_NE(encoder, nullptr);
  EXPECT_EQ(encoder->version, 1);

  // With one type of each kind, 1 is the first index past the end; -1 and INT32_MIN catch a check
  // that tests only the upper bound.
  for (int32_t index : {1, -1, 2, INT32_MIN}) {
    SCOPED_TRACE(index);
    // A made-up address that is compared but not dereferenced. Starting from null would hide a
    // call that clears its output before refusing the index.
    const auto* untouchedDecoder = reinterpret_cast<const ORVA_DecoderType*>(0x1234);
    const ORVA_DecoderType* decoderOut = untouchedDecoder;
    EXPECT_EQ(plugin().getDecoderType(&decoderOut, index), ORVA_ERR_BAD_PARAMETER);
    EXPECT_EQ(decoderOut, untouchedDecoder);
    const auto* untouchedEncoder = reinterpret_cast<const ORVA_EncoderType*>(0x5678);
    const ORVA_EncoderType* encoderOut = untouchedEncoder;
    EXPECT_EQ(plugin().getEncoderType(&encoderOut, index), ORVA_ERR_BAD_PARAMETER);
    EXPECT_EQ(encoderOut, untouchedEncoder);
  }
}

TEST(Descriptors, TextsAndConstants) {
  const ORVA_DecoderType* decoder = plugin().decoder();
  const ORVA_EncoderType* encoder = plugin().encoder();
  struct TextCase {
    const char* slot;
    // Holds a copy of the text, so the loop compares characters and not pointers.
    std::u16string actual;
    std::u16string expected;
  };
  const TextCase texts[] = {
      {"decoder GetId", text(decoder->GetId(decoder)), u"quicktime"},
      {"decoder GetName", text(decoder->GetName(decoder)), u"QuickTime Decoder"},
      {"decoder GetExtension", text(decoder->GetExtension(decoder)), u".mov"},
      {"encoder GetName", text(encoder->GetName(encoder)), u"QuickTime MPEG-4 Encoder"},
      {"encoder GetExtension", text(encoder->GetExtension(encoder)), u".mov"},
  };
  for (const TextCase& c : texts) EXPECT_EQ(c.actual, c.expected) << c.slot;

  // Texts are constant: the same pointer every time.
  EXPECT_EQ(decoder->GetName(decoder), decoder->GetName(decoder));

  EXPECT_EQ(decoder->QueryValueB(decoder), 1);
  EXPECT_EQ(encoder->QueryValueB(encoder), 1);
  EXPECT_EQ(decoder->QueryValueB, encoder->QueryValueB) << "one function serves both descriptors";
  EXPECT_EQ(encoder->QueryValueA(encoder), 7);
  // Kept in 64 bits: a 32-bit -1 widened without its sign would arrive as 4294967295 and fail both
  // checks.
  const int64_t valueC = encoder->QueryValueC(encoder);
  EXPECT_EQ(valueC, int64_t(-1));
  EXPECT_EQ(uint64_t(valueC), UINT64_MAX) << "all 64 bits set, not a 32-bit -1";
  EXPECT_EQ(encoder->GetAudioPresetCount(encoder), 11);
  EXPECT_EQ(encoder->GetVideoQualityCount(encoder), 1001);
}

// Unlike the video quality points, these are read without starting the plug-in in this test.
TEST(Descriptors, AudioPresetQualitiesNeedNoStart) {
  const ORVA_EncoderType* encoder = plugin().encoder();
  // Compared exactly below, so the slot and the header's constants must give the same double as
  // these literals, not merely a close one.
  const double expected[11] = {0.04, 0.08, 0.12, 0.15, 0.18, 0.23, 0.27, 0.3, 0.4, 0.5, 0.8};
  // The header names each preset by what it writes, in the table's order.
  const double named[ORVA_AUDIO_PRESET_COUNT] = {
      ORVA_AUDIO_QDM2_16000_MONO_10K, ORVA_AUDIO_QDM2_16000_MONO_12K, ORVA_AUDIO_QDM2_16000_MONO_16K,
      ORVA_AUDIO_QDM2_22050_MONO_20K, ORVA_AUDIO_QDM2_22050_MONO_24K, ORVA_AUDIO_QDM2_22050_MONO_32K,
      ORVA_AUDIO_QDM2_22050_MONO_40K, ORVA_AUDIO_QDM2_22050_MONO_48K, ORVA_AUDIO_IMA4_22050_STEREO,
      ORVA_AUDIO_IMA4_32000_STEREO,   ORVA_AUDIO_IMA4_44100_STEREO};
  // Ties the plug-in's count to the header's before the loop indexes both. The table above has
  // eleven initialisers, so a smaller header count would not compile; a new preset also needs the
  // literal 11s here changed.
  ASSERT_EQ(encoder->GetAudioPresetCount(encoder), ORVA_AUDIO_PRESET_COUNT);
  for (int32_t i = 0; i < 11; ++i) {
    EXPECT_EQ(encoder->GetAudioPresetQuality(encoder, i), expected[i]) << i;
    EXPECT_EQ(named[i], expected[i]) << i;
  }
}

TEST(Descriptors, VideoQualityPointsAfterInit) {
  // Held for the whole test, because the points are read after a start. Point i is expected to be
  // i / 1000, so 250 gives 0.25.
  orva::test::StartedPlugin started;
  ASSERT_EQ(started.initResult, ORVA_OK);
  const ORVA_EncoderType* encoder = plugin().encoder();
  EXPECT_EQ(encoder->GetVideoQuality(encoder, 0), 0.0);
  EXPECT_EQ(encoder->GetVideoQuality(encoder, 500), 0.5);
  EXPECT_EQ(encoder->GetVideoQuality(encoder, 1000), 1.0);
  EXPECT_DOUBLE_EQ(encoder->GetVideoQuality(encoder, 250), 0.25);
}

// Open and Create look at the name before anything else: a name they do not handle gives -1
// whatever else is wrong; a handled one gets as far as the next check.
TEST(Descriptors, ExtensionTest) {
  orva::test::StartedPlugin started;
  ASSERT_EQ(started.initResult, ORVA_OK);
  const ORVA_DecoderType* decoder = plugin().decoder();
  const ORVA_EncoderType* encoder = plugin().encoder();
  ORVA_EncodeFormat refused{};  // pixelAspect 0.0: refused by the format checks with -6
  struct NameCase {
    const char* name;
    bool handled;
  };
  // Only what follows the last dot of the file name counts, in either case: "clip.mov.avi" is
  // refused and "a.avi.mov" accepted. The dot in "dir.d/movie" belongs to the directory,
  // "clip.movx" must not pass as a prefix match, and ".mov" needs no stem.
  const NameCase names[] = {
      {"movie", false},     {"dir.d/movie", false}, {"clip.mov.avi", false},    {"clip.mp4", false}, {"clip.", false},
      {"clip.movx", false}, {"clip.mov", true},     {"clip.MOV", true},         {"clip.Mov", true},  {"clip.QT", true},
      {"clip.qT", true},    {"a.avi.mov", true},    {"no such dir/x.qt", true}, {".mov", true},
  };
  for (const NameCase& c : names) {
    SCOPED_TRACE(c.name);
    const std::u16string path = utf16(c.name);
    auto* const untouched = reinterpret_cast<ORVA_DecoderSession*>(0x99);
    ORVA_DecoderSession* session = untouched;
    // The handled names must not exist in the working directory: the expected failure comes from
    // the missing file, which shows that the name itself was accepted.
    const int32_t openResult = decoder->Open(decoder, &session, path.c_str(), 1, 0.0);
    EXPECT_EQ(session, untouched) << "no session for a name that does not open";
    auto* const untouchedEncoder = reinterpret_cast<ORVA_EncoderSession*>(0x98);
    ORVA_EncoderSession* encoderSession = untouchedEncoder;
    // The refused format plays the same part here. A bad-parameter result means the name passed
    // and the format check stopped the call, while a name not handled has to win over the bad
    // format.
    const int32_t createResult = encoder->Create(encoder, &encoderSession, path.c_str(), &refused);
    EXPECT_EQ(encoderSession, untouchedEncoder);
    if (c.handled) {
      EXPECT_EQ(openResult, ORVA_ERR_FAILED) << "no such file";
      EXPECT_EQ(createResult, ORVA_ERR_BAD_PARAMETER);
    } else {
      EXPECT_EQ(openResult, ORVA_ERR_NOT_HANDLED);
      EXPECT_EQ(createResult, ORVA_ERR_NOT_HANDLED);
    }
  }
  ORVA_DecoderSession* session = nullptr;
  // A null path counts as a name not handled, the same answer as for a wrong extension.
  EXPECT_EQ(decoder->Open(decoder, &session, nullptr, 1, 0.0), ORVA_ERR_NOT_HANDLED);
}

// Starts and stops are paired here, so the test relies on nothing else holding the plug-in started
// when it begins.
TEST(Descriptors, InitTwiceDeinitTwice) {
  const ORVA_EncoderType* encoder = plugin().encoder();
  ASSERT_EQ(plugin().init(), ORVA_OK);
  // Compared with itself after the second start, so the check is that starting again leaves the
  // curve as it was, whatever value this point has.
  const double before = encoder->GetVideoQuality(encoder, 731);
  ASSERT_EQ(plugin().init(), ORVA_OK);
  EXPECT_EQ(encoder->GetVideoQuality(encoder, 731), before);
  EXPECT_EQ(plugin().deinit(), ORVA_OK);
  EXPECT_EQ(plugin().deinit(), ORVA_OK);
  // Stopped again: a stop too many does nothing, and a new start works.
  EXPECT_EQ(plugin().deinit(), ORVA_OK);
  ASSERT_EQ(plugin().init(), ORVA_OK);
  EXPECT_EQ(plugin().deinit(), ORVA_OK);
}

}  // namespace
