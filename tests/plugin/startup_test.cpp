// Start-up and shut-down against a platform whose answers are changed by fault injection. These
// tests link the core directly: the fault table lives in the same image as the code under test.
#include <gtest/gtest.h>

#include <cstdlib>

#include "encoder/presets.h"
#include "orva.h"
#include "platform/movie/movie_toolbox.h"
#include "platform/runtime/attributes.h"
#include "platform/runtime/client_layer.h"
#include "platform/runtime/faults.h"
#include "platform/runtime/memory.h"
#include "platform/video/image_compression.h"

namespace {

namespace pf = orva::platform;
using pf::faults::ScopedFaults;

// Starts and stops the library and the platform beneath it, mostly through ORVA_Init and
// ORVA_Deinit, and checks what state is left behind. A test that needs a fault arms it first and
// only then makes the call that should meet it. The client layer's start count outlives a single
// test, so SetUp insists on zero before the body runs and TearDown brings it back to zero. The
// last two tests skip ORVA_Init and call the platform directly, to pin down the answers and the
// fault counting that the others build on.
class Startup : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(pf::clientLayerStartCount(), 0) << "a test left the platform started"; }
  // An ASSERT that fails returns from the body at once, so two starts may still be open here; each
  // needs a stop of its own, hence the loop.
  void TearDown() override {
    while (pf::clientLayerStartCount() > 0) pf::stopClientLayer();
  }
  // As a member it is built before SetUp and destroyed after TearDown, so it is alive for the
  // whole test.
  ScopedFaults faults;
};

TEST_F(Startup, RefusesAndStopsAgain) {
  struct Case {
    const char* what;
    // A plain function pointer is enough because the lambdas in the table capture nothing.
    void (*arm)();
  };
  // 0x05FFFFFF is exactly one less than the 0x06000000 that MinimumVersionPasses accepts.
  // 0x80000000 is negative as an int32_t but would pass the minimum if it were compared unsigned.
  const Case cases[] = {
      {"version one below the minimum", [] { pf::faults::armAttribute(pf::kAttributePlatformVersion, 0x05FFFFFF); }},
      {"negative version value", [] { pf::faults::armAttribute(pf::kAttributePlatformVersion, int32_t(0x80000000)); }},
      {"attribute query fails", [] { pf::faults::armFault(pf::kSelQueryAttribute, 1, -5551); }},
      {"no mp4v compressor", [] { pf::faults::armFault(pf::kSelFindCompressor, 1, pf::err::noCodec); }},
      {"movie toolbox start fails", [] { pf::faults::armFault(pf::kSelStartMovieToolbox, 1, -2000); }},
      {"client layer start fails", [] { pf::faults::armFault(pf::kSelStartClientLayer, 1, -1); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Drops what the previous case armed, so that each refusal comes from its own fault.
    pf::faults::disarmAll();
    c.arm();
    EXPECT_EQ(ORVA_Init(), ORVA_ERR_FAILED);
    // A refused start must also undo the client layer start it may have made, otherwise the next
    // case would begin with a count above zero.
    EXPECT_EQ(pf::clientLayerStartCount(), 0);
    EXPECT_FALSE(pf::clientLayerStarted());
    // Stopped means stopped: operations answer "not started" and do nothing.
    EXPECT_EQ(pf::newHandle(16), nullptr);
    EXPECT_EQ(pf::memoryError(), pf::err::notStarted);
  }
}

TEST_F(Startup, MinimumVersionPasses) {
  pf::faults::armAttribute(pf::kAttributePlatformVersion, 0x06000000);
  EXPECT_EQ(ORVA_Init(), ORVA_OK);
  EXPECT_TRUE(pf::clientLayerStarted());
  EXPECT_EQ(ORVA_Deinit(), ORVA_OK);
  EXPECT_FALSE(pf::clientLayerStarted());
}

// Runs in a fresh copy of the process (threadsafe death-test style re-executes the binary), so
// no earlier start in this process can have filled the curve.
TEST_F(Startup, CurveBuiltOnlyWhenChecksPass) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The block runs in a child process, where a failed EXPECT would not reach this one. The results
  // are therefore gathered in bools and handed back as the exit code.
  EXPECT_EXIT(
      {
        pf::faults::armFault(pf::kSelFindCompressor, 1, pf::err::noCodec);
        const bool refused = ORVA_Init() == ORVA_ERR_FAILED;
        const bool untouched = orva::encoder::videoQualityCurve()[1000].quality == 0.0 &&
                               orva::encoder::videoQualityCurve()[0].factor == 0.0;
        pf::faults::disarmAll();
        const bool built = ORVA_Init() == ORVA_OK && orva::encoder::videoQualityCurve()[1000].quality == 1.0 &&
                           orva::encoder::videoQualityCurve()[0].factor == 0.04;
        std::exit(refused && untouched && built ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(Startup, NestedStartsAndStops) {
  ASSERT_EQ(ORVA_Init(), ORVA_OK);
  ASSERT_EQ(ORVA_Init(), ORVA_OK);
  EXPECT_EQ(pf::clientLayerStartCount(), 2);
  EXPECT_EQ(ORVA_Deinit(), ORVA_OK);
  EXPECT_TRUE(pf::clientLayerStarted()) << "one start is still open";
  EXPECT_EQ(ORVA_Deinit(), ORVA_OK);
  EXPECT_EQ(pf::clientLayerStartCount(), 0);
  // The count goes 0, 1, 2, 1, 0 and must stay at 0 here, not fall to -1, or the next start would
  // not bring it to 1.
  EXPECT_EQ(ORVA_Deinit(), ORVA_OK) << "a stop without a start does nothing";
  EXPECT_EQ(pf::clientLayerStartCount(), 0);
}

TEST_F(Startup, PlatformAnswersItsVersionAndFindsTheCompressor) {
  ASSERT_EQ(pf::startClientLayer(0), pf::err::noErr);
  int32_t version = 0;
  EXPECT_EQ(pf::queryAttribute(pf::kAttributePlatformVersion, &version), pf::err::noErr);
  EXPECT_GE(version, 0x06000000);
  int32_t unknown = 0;
  EXPECT_EQ(pf::queryAttribute(pf::fourCC("zzzz"), &unknown), pf::err::unknownAttribute);
  int32_t compressor = 0;
  EXPECT_EQ(pf::findCompressor(pf::kCodecMpeg4Video, 0, &compressor, nullptr), pf::err::noErr);
  EXPECT_NE(compressor, 0);
  EXPECT_EQ(pf::findCompressor(pf::fourCC("zzzz"), 0, &compressor, nullptr), pf::err::noCodec);
  // The failed search has to overwrite the result: the variable still held the non-zero compressor
  // of the search before.
  EXPECT_EQ(compressor, 0);
  // Stopped by hand so that the last query meets a stopped layer; TearDown then finds nothing to
  // close.
  pf::stopClientLayer();
  EXPECT_EQ(pf::queryAttribute(pf::kAttributePlatformVersion, &version), pf::err::notStarted);
}

TEST_F(Startup, NthCallFaults) {
  ASSERT_EQ(pf::startClientLayer(0), pf::err::noErr);
  // The 2 picks the second newHandle call from here on. The first and third succeed, so the fault
  // fires once and the error it left is replaced by the next success.
  pf::faults::armFault(pf::kSelNewHandle, 2, pf::err::memFull);
  pf::Handle first = pf::newHandle(8);
  EXPECT_NE(first, nullptr);
  EXPECT_EQ(pf::memoryError(), pf::err::noErr);
  EXPECT_EQ(pf::newHandle(8), nullptr) << "the second call is the armed one";
  EXPECT_EQ(pf::memoryError(), pf::err::memFull);
  pf::Handle third = pf::newHandle(8);
  EXPECT_NE(third, nullptr);
  EXPECT_EQ(pf::memoryError(), pf::err::noErr);
  pf::disposeHandle(first);
  pf::disposeHandle(third);
}

}  // namespace
