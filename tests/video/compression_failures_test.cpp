// The compression operations refuse what they cannot do, with the documented result, recorded as
// the last error, and leave nothing behind; a sequence that refused a frame goes on compressing.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <vector>

#include "compression_test_support.h"
#include "platform/runtime/faults.h"
#include "platform/runtime/memory.h"
#include "platform/runtime/operation.h"
#include "platform/video/compression_sequence.h"
#include "platform/video/image_compression.h"
#include "platform/video/offscreen.h"
#include "platform/video/regions.h"

namespace orva::test::video {
namespace {

namespace pf = platform;
namespace err = platform::err;

// Lets the tests write plain int literals. The values are narrowed to 16 bits, so they must lie
// within -32768 to 32767.
pf::Rect rectOf(int left, int top, int right, int bottom) {
  pf::Rect r;
  pf::setRect(&r, int16_t(left), int16_t(top), int16_t(right), int16_t(bottom));
  return r;
}

// Four different values, so that any two fields exchanged would show. The null rectangle at the
// end is judged by the last error alone.
TEST(CompressionFailures, SetRectStoresItsArgumentsInFieldOrder) {
  const pf::Rect r = rectOf(1, 2, 30, 40);
  EXPECT_EQ(r.left, 1);
  EXPECT_EQ(r.top, 2);
  EXPECT_EQ(r.right, 30);
  EXPECT_EQ(r.bottom, 40);
  pf::setRect(nullptr, 0, 0, 1, 1);
  EXPECT_EQ(pf::lastMovieToolboxError(), err::paramErr);
}

TEST(CompressionFailures, NewOffscreenRefusals) {
  // One refusal of newOffscreen: the arguments to pass and the result expected both as the return
  // value and as the last error.
  struct Case {
    const char* name;
    int16_t depth;
    // Without a value the call gets a null pointer instead of a rectangle.
    std::optional<pf::Rect> bounds;
    bool nullOffscreen;
    pf::OSErr expected;
  };
  const Case cases[] = {
      {"depth 32", 32, rectOf(0, 0, 16, 16), false, err::paramErr},
      {"depth 16", 16, rectOf(0, 0, 16, 16), false, err::paramErr},
      {"no bounds", 24, std::nullopt, false, err::paramErr},
      {"no place for the offscreen", 24, rectOf(0, 0, 16, 16), true, err::paramErr},
      {"empty bounds", 24, rectOf(0, 0, 0, 16), false, err::paramErr},
      {"upside-down bounds", 24, rectOf(0, 16, 16, 0), false, err::paramErr},
      // 98301 x 32767 bytes: beyond what av_malloc hands out.
      {"too large to allocate", 24, rectOf(0, 0, 32767, 32767), false, err::memFull},
  };
  for (const Case& c : cases) {
    // Starts as a pointer that is not null and is never followed, so the check for null below
    // proves that the refusal cleared it.
    pf::Offscreen offscreen = reinterpret_cast<pf::Offscreen>(uintptr_t(1));
    const pf::OSErr result = pf::newOffscreen(c.nullOffscreen ? nullptr : &offscreen, c.depth,
                                              c.bounds ? &*c.bounds : nullptr, nullptr, nullptr, 0);
    EXPECT_EQ(result, c.expected) << c.name;
    EXPECT_EQ(pf::lastMovieToolboxError(), c.expected) << c.name;
    // With a null place for the offscreen there is nothing the call could have cleared.
    if (!c.nullOffscreen) {
      EXPECT_EQ(offscreen, nullptr) << c.name;
    }
  }
}

TEST(CompressionFailures, OffscreenLayoutAndPixelMap) {
  struct Case {
    int width;
    // The rounding shows at the odd widths: 321 x 3 = 963 becomes 964, 33 x 3 = 99 becomes 100,
    // and 1 x 3 becomes 4, while 320 x 3 = 960 needs no padding.
    int32_t rowBytes;
  };
  // Rows of width x 3 bytes rounded up to a multiple of 4.
  const Case cases[] = {{320, 960}, {321, 964}, {1, 4}, {33, 100}};
  for (const Case& c : cases) {
    const pf::Rect bounds = rectOf(0, 0, c.width, 5);
    pf::Offscreen offscreen = nullptr;
    ASSERT_EQ(pf::newOffscreen(&offscreen, 24, &bounds, nullptr, nullptr, 0), err::noErr);
    const pf::PixMap pixMap = pf::offscreenPixMap(offscreen);
    ASSERT_NE(pixMap, nullptr);
    EXPECT_TRUE(pf::lockPixels(pixMap));
    EXPECT_EQ(pixMap->rowBytes, c.rowBytes) << c.width;
    EXPECT_EQ(pixMap->pixelFormat, pf::kPixelFormat24RGB);
    uint8_t* base = pf::pixBaseAddr(pixMap);
    // Stops the test here, because the loop below reads through this pointer. The loop covers the
    // padding at the row ends as well: 964 x 5 = 4820 bytes at width 321.
    ASSERT_NE(base, nullptr);
    // Every byte of every row is there and starts at zero.
    for (int32_t i = 0; i < c.rowBytes * 5; ++i) ASSERT_EQ(base[i], 0) << c.width << " byte " << i;
    pf::disposeOffscreen(offscreen);
  }
  // A null argument gives a null or false answer, so callers may chain these accessors. The last
  // error is read once, after the third call.
  EXPECT_EQ(pf::offscreenPixMap(nullptr), nullptr);
  EXPECT_FALSE(pf::lockPixels(nullptr));
  EXPECT_EQ(pf::pixBaseAddr(nullptr), nullptr);
  EXPECT_EQ(pf::lastMovieToolboxError(), err::paramErr);
}

TEST(CompressionFailures, MaxCompressionSizeRefusals) {
  const pf::Rect bounds = rectOf(0, 0, 16, 16);
  pf::Offscreen offscreen = nullptr;
  ASSERT_EQ(pf::newOffscreen(&offscreen, 24, &bounds, nullptr, nullptr, 0), err::noErr);
  const pf::PixMap pixMap = pf::offscreenPixMap(offscreen);
  int32_t size = 0;
  EXPECT_EQ(pf::maxCompressionSize(pixMap, &bounds, 0, 1023, pf::fourCC("mp4v"), 0, &size), err::noErr);
  // The bound must exceed the 768 bytes of the raw picture, since a small picture can grow when it
  // is compressed and its headers are added.
  EXPECT_GT(size, 16 * 16 * 3);
  struct Case {
    const char* name;
    pf::Rect rect;
    pf::FourCC codecType;
    bool nullSize;
    pf::OSErr expected;
  };
  // Each row changes one argument of the good call above. The widest rectangle spans 65535 pixels
  // each way, which rounds up to 4096 blocks of 16.
  const Case cases[] = {
      {"another codec", bounds, pf::fourCC("avc1"), false, err::noCodec},
      {"no size", bounds, pf::fourCC("mp4v"), true, err::paramErr},
      {"empty rectangle", rectOf(0, 0, 16, 0), pf::fourCC("mp4v"), false, err::paramErr},
      // 4096 x 4096 macroblocks: a bound beyond int32.
      {"bound beyond int32", rectOf(-32768, -32768, 32767, 32767), pf::fourCC("mp4v"), false, err::paramErr},
  };
  for (const Case& c : cases) {
    // Any value but 0 would do: it shows that a refused call writes 0 and does not leave the
    // caller's old number in place.
    size = 7;
    EXPECT_EQ(pf::maxCompressionSize(pixMap, &c.rect, 0, 1023, c.codecType, 0, c.nullSize ? nullptr : &size),
              c.expected)
        << c.name;
    if (!c.nullSize) {
      EXPECT_EQ(size, 0) << c.name;
    }
  }
  // Stands outside the table because a case holds its rectangle by value and cannot express a null
  // one.
  EXPECT_EQ(pf::maxCompressionSize(pixMap, nullptr, 0, 1023, pf::fourCC("mp4v"), 0, &size), err::paramErr);
  pf::disposeOffscreen(offscreen);
}

// What a begin is given; each case breaks one thing.
struct BeginArguments {
  // Where begin stores the new sequence. It points at the test's own variable, except in the case
  // that makes it null.
  pf::CompressionSequence* sequence;
  pf::PixMap source;
  // Passed for both rectangle arguments of begin, so a case that breaks it breaks both alike.
  const pf::Rect* rect;
  int16_t depth;
  pf::FourCC codecType;
  // Begin resizes this handle and fills it, so it must be a live handle that is not locked.
  pf::Handle description;
};

TEST(CompressionFailures, BeginRefusals) {
  const pf::Rect bounds = rectOf(0, 0, 32, 16);
  // As large as the source but moved 16 pixels to the right: its right edge at 48 lies beyond the
  // source's 32, so only its position is wrong.
  const pf::Rect outside = rectOf(16, 0, 48, 16);
  const pf::Rect empty = rectOf(0, 0, 32, 0);
  pf::Offscreen offscreen = nullptr;
  ASSERT_EQ(pf::newOffscreen(&offscreen, 24, &bounds, nullptr, nullptr, 0), err::noErr);
  // The offscreen below lies over these 1536 bytes, 16 rows of 96, so the vector has to stay alive
  // and keep its size until that offscreen is disposed.
  std::vector<uint8_t> memory(32 * 16 * 3);
  pf::Offscreen overMemory = nullptr;
  ASSERT_EQ(pf::newOffscreenOverMemory(&overMemory, pf::kPixelFormat24BGR, &bounds, nullptr, nullptr, 0,
                                       memory.data(), 32 * 3),
            err::noErr);
  // The 4 bytes are only a start: begin grows the handle to the size of the description.
  pf::Handle description = pf::newHandle(4);
  pf::Handle locked = pf::newHandle(4);
  pf::lockHandle(locked);
  pf::CompressionSequence sequence = nullptr;
  // Holds the address of sequence, not its value, so every copy of these arguments reports into
  // the same variable.
  const BeginArguments good{&sequence, pf::offscreenPixMap(offscreen), &bounds, 24, pf::fourCC("mp4v"), description};
  struct Case {
    const char* name;
    // Changes one field of a copy of the good arguments. The cases that need the test's locals
    // capture them by reference, so those must outlive the loop.
    std::function<void(BeginArguments&)> breakIt;
    pf::OSErr expected;
  };
  const Case cases[] = {
      {"another codec", [](BeginArguments& a) { a.codecType = pf::fourCC("avc1"); }, err::noCodec},
      {"depth 16", [](BeginArguments& a) { a.depth = 16; }, err::paramErr},
      {"depth 0", [](BeginArguments& a) { a.depth = 0; }, err::paramErr},
      {"no place for the sequence", [](BeginArguments& a) { a.sequence = nullptr; }, err::paramErr},
      {"no source", [](BeginArguments& a) { a.source = nullptr; }, err::paramErr},
      {"no rectangle", [](BeginArguments& a) { a.rect = nullptr; }, err::paramErr},
      {"no description", [](BeginArguments& a) { a.description = nullptr; }, err::paramErr},
      {"rectangle outside the source", [&](BeginArguments& a) { a.rect = &outside; }, err::paramErr},
      {"empty rectangle", [&](BeginArguments& a) { a.rect = &empty; }, err::paramErr},
      {"offscreen over caller memory", [&](BeginArguments& a) { a.source = pf::offscreenPixMap(overMemory); },
       err::badFormat},
      // A locked handle cannot grow to take the description.
      {"locked description", [&](BeginArguments& a) { a.description = locked; }, err::memLocked},
  };
  for (const Case& c : cases) {
    // A fresh copy for each case, so that one broken argument does not carry over into the next.
    BeginArguments a = good;
    c.breakIt(a);
    // Set again before every call, since a refusal has just made it null and a later case would
    // then pass the check below without begin writing anything.
    sequence = reinterpret_cast<pf::CompressionSequence>(uintptr_t(1));
    EXPECT_EQ(pf::compressSequenceBegin(a.sequence, a.source, nullptr, a.rect, a.rect, a.depth, a.codecType, 0, 1023,
                                        512, 12, nullptr, 64, a.description),
              c.expected)
        << c.name;
    EXPECT_EQ(pf::lastMovieToolboxError(), c.expected) << c.name;
    if (a.sequence) {
      EXPECT_EQ(sequence, nullptr) << c.name;
    }
  }
  // The arguments that were broken one by one are good together.
  EXPECT_EQ(pf::compressSequenceBegin(&sequence, good.source, nullptr, &bounds, &bounds, 24, pf::fourCC("mp4v"), 0,
                                      1023, 512, 12, nullptr, 64, description),
            err::noErr);
  // The fixed fields of the description take 86 bytes, as readStoredMpeg4Description walks them,
  // so more than that means an extension with the decoder configuration follows.
  EXPECT_GT(pf::handleSize(description), 86);
  EXPECT_EQ(pf::cdSequenceEnd(sequence), err::noErr);
  EXPECT_EQ(pf::cdSequenceEnd(nullptr), err::paramErr);
  // The lock was needed for the one case only and is taken off before the handle is disposed.
  pf::unlockHandle(locked);
  pf::disposeHandle(locked);
  pf::disposeHandle(description);
  pf::disposeOffscreen(overMemory);
  pf::disposeOffscreen(offscreen);
}

// Growing the description handle fails only when memory runs out: injected here.
TEST(CompressionFailures, BeginFailsWhenTheDescriptionCannotGrow) {
  // Declared before everything else in the test, so it is still there when the handle and the
  // offscreen are disposed.
  pf::faults::ScopedFaults faults;
  const pf::Rect bounds = rectOf(0, 0, 32, 16);
  pf::Offscreen offscreen = nullptr;
  ASSERT_EQ(pf::newOffscreen(&offscreen, 24, &bounds, nullptr, nullptr, 0), err::noErr);
  pf::Handle description = pf::newHandle(4);
  // Armed only after the offscreen and the handle exist, so that the setup succeeds and the
  // failure falls on the resize inside begin.
  pf::faults::armFault(pf::kSelSetHandleSize, 1, err::memFull);
  pf::CompressionSequence sequence = nullptr;
  EXPECT_EQ(pf::compressSequenceBegin(&sequence, pf::offscreenPixMap(offscreen), nullptr, &bounds, &bounds, 24,
                                      pf::fourCC("mp4v"), 0, 1023, 512, 12, nullptr, 64, description),
            err::memFull);
  EXPECT_EQ(sequence, nullptr);
  // The failed begin leaves the caller's handle at its old size, so the caller can dispose of it
  // or try again.
  EXPECT_EQ(pf::handleSize(description), 4);
  pf::disposeHandle(description);
  pf::disposeOffscreen(offscreen);
}

TEST(CompressionFailures, DataRateRefusals) {
  const pf::Rect bounds = rectOf(0, 0, 32, 16);
  pf::Offscreen offscreen = nullptr;
  ASSERT_EQ(pf::newOffscreen(&offscreen, 24, &bounds, nullptr, nullptr, 0), err::noErr);
  pf::Handle description = pf::newHandle(4);
  pf::CompressionSequence sequence = nullptr;
  ASSERT_EQ(pf::compressSequenceBegin(&sequence, pf::offscreenPixMap(offscreen), nullptr, &bounds, &bounds, 24,
                                      pf::fourCC("mp4v"), 0, 1023, 512, 12, nullptr, 64, description),
            err::noErr);
  // 120000 bytes a second at 40 ms a frame, that is 4800 bytes for each of 25 frames a second,
  // with a key frame rate of 12.
  const pf::DataRateParams good{120000, 0, 40, 12, 0, 0};
  struct Case {
    const char* name;
    pf::DataRateParams params;
  };
  // Each row spoils one value of the good parameters. The last is the smallest rate that
  // overflows: 268435456 x 8 = 2147483648 bits, one more than a 32-bit int holds.
  const Case cases[] = {
      {"negative data rate", {-1, 0, 40, 12, 0, 0}},
      {"data rate without a frame duration", {120000, 0, 0, 12, 0, 0}},
      {"negative frame duration", {120000, 0, -40, 12, 0, 0}},
      {"negative key frame rate", {120000, 0, 40, -12, 0, 0}},
      {"data rate beyond libavcodec's int", {268435456, 0, 40, 12, 0, 0}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(pf::setCSequenceDataRateParams(sequence, &c.params), err::paramErr) << c.name;
    pf::DataRateParams current;
    ASSERT_EQ(pf::getCSequenceDataRateParams(sequence, &current), err::noErr);
    // The sequence has had no rate set so far, so 0 is its value from before the refusal.
    EXPECT_EQ(current.dataRate, 0) << c.name << ": the refused values are not kept";
  }
  // Setting and getting each refuse a null on either side, the sequence or the parameters.
  EXPECT_EQ(pf::setCSequenceDataRateParams(sequence, nullptr), err::paramErr);
  EXPECT_EQ(pf::setCSequenceDataRateParams(nullptr, &good), err::paramErr);
  pf::DataRateParams current;
  EXPECT_EQ(pf::getCSequenceDataRateParams(nullptr, &current), err::paramErr);
  EXPECT_EQ(pf::getCSequenceDataRateParams(sequence, nullptr), err::paramErr);
  // Comes after all the refusals: the loop above relies on the rate still being 0, and this shows
  // that the sequence takes good values after refusing bad ones.
  EXPECT_EQ(pf::setCSequenceDataRateParams(sequence, &good), err::noErr);
  ASSERT_EQ(pf::getCSequenceDataRateParams(sequence, &current), err::noErr);
  EXPECT_EQ(current.dataRate, 120000);
  EXPECT_EQ(current.frameDuration, 40);
  pf::cdSequenceEnd(sequence);
  pf::disposeHandle(description);
  pf::disposeOffscreen(offscreen);
}

TEST(CompressionFailures, RefusedFramesLeaveTheSequenceWorking) {
  constexpr int kWidth = 48;
  constexpr int kHeight = 32;
  const pf::Rect bounds = rectOf(0, 0, kWidth, kHeight);
  // 32 x 32 and wholly inside the source, so it is a valid rectangle that is refused for not being
  // the one the sequence began with.
  const pf::Rect smaller = rectOf(0, 0, kWidth - 16, kHeight);
  pf::Offscreen offscreen = nullptr;
  ASSERT_EQ(pf::newOffscreen(&offscreen, 24, &bounds, nullptr, nullptr, 0), err::noErr);
  const pf::PixMap pixMap = pf::offscreenPixMap(offscreen);
  std::vector<uint8_t> memory(kWidth * kHeight * 3);
  pf::Offscreen overMemory = nullptr;
  ASSERT_EQ(pf::newOffscreenOverMemory(&overMemory, pf::kPixelFormat24BGR, &bounds, nullptr, nullptr, 0,
                                       memory.data(), kWidth * 3),
            err::noErr);
  int32_t maxSize = 0;
  ASSERT_EQ(pf::maxCompressionSize(pixMap, &bounds, 0, 1023, pf::fourCC("mp4v"), 0, &maxSize), err::noErr);
  // compressSequenceFrame is given a pointer and no capacity, so the buffer must be as large as
  // the bound for this rectangle.
  std::vector<uint8_t> data(static_cast<size_t>(maxSize));
  pf::Handle description = pf::newHandle(4);
  pf::CompressionSequence sequence = nullptr;
  ASSERT_EQ(pf::compressSequenceBegin(&sequence, pixMap, nullptr, &bounds, &bounds, 24, pf::fourCC("mp4v"), 0, 1023,
                                      512, 12, nullptr, 64, description),
            err::noErr);
  int32_t size = 0;
  uint8_t similarity = 0;
  // From here on each call spoils one argument of the good call in the loop further down, and the
  // same sequence is used throughout.
  EXPECT_EQ(pf::compressSequenceFrame(sequence, pixMap, &smaller, 64, data.data(), &size, &similarity, nullptr),
            err::paramErr);
  EXPECT_EQ(pf::compressSequenceFrame(sequence, pixMap, &bounds, 64, nullptr, &size, &similarity, nullptr),
            err::paramErr);
  EXPECT_EQ(pf::compressSequenceFrame(sequence, pixMap, &bounds, 64, data.data(), nullptr, &similarity, nullptr),
            err::paramErr);
  EXPECT_EQ(pf::compressSequenceFrame(sequence, nullptr, &bounds, 64, data.data(), &size, &similarity, nullptr),
            err::paramErr);
  // The rectangle and size fit here. What is refused is the source, an offscreen over the caller's
  // own 24BGR memory, so the result is badFormat and not paramErr.
  EXPECT_EQ(pf::compressSequenceFrame(sequence, pf::offscreenPixMap(overMemory), &bounds, 64, data.data(), &size,
                                      &similarity, nullptr),
            err::badFormat);
  EXPECT_EQ(pf::compressSequenceFrame(nullptr, pixMap, &bounds, 64, data.data(), &size, &similarity, nullptr),
            err::paramErr);

  // Then real frames: they decode with the description's configuration.
  std::vector<CompressedFrame> frames;
  // Taken once for all frames: the pictures are written into the same offscreen, one over the
  // other.
  uint8_t* base = pf::pixBaseAddr(pixMap);
  for (int index = 0; index < 3; ++index) {
    // The picture is packed at 144 bytes a row, while the offscreen's rows lie rowBytes apart, so
    // it is copied row by row.
    const auto picture = naturalPictureRgb(index, kWidth, kHeight);
    for (int y = 0; y < kHeight; ++y) std::copy_n(&picture[size_t(y) * kWidth * 3], kWidth * 3, base + y * pixMap->rowBytes);
    ASSERT_EQ(pf::compressSequenceFrame(sequence, pixMap, &bounds, 64, data.data(), &size, &similarity, nullptr),
              err::noErr);
    // The next frame overwrites data, so the first size bytes are copied out now.
    frames.push_back({std::vector<uint8_t>(data.begin(), data.begin() + size), similarity});
  }
  // The refused calls did not use up the sequence's first frame: the first one accepted is still a
  // key frame.
  EXPECT_EQ(frames[0].similarity, 0);
  // The handle is followed again here because begin has resized it, and its block may lie
  // elsewhere than when it was made.
  const auto stored =
      readStoredMpeg4Description({*description, size_t(pf::handleSize(description))});
  ASSERT_TRUE(stored);
  const auto decoded = decodeFrames(stored->decoderSpecificInfo, frames, kWidth, kHeight);
  // decodeFrames leaves an empty picture for a frame it could not decode, so the full 48 x 32 x 3
  // = 4608 bytes prove that this frame decoded at the right size.
  for (size_t i = 0; i < decoded.size(); ++i)
    EXPECT_EQ(decoded[i].size(), size_t(kWidth) * kHeight * 3) << "frame " << i;
  // The sequence is ended before the description and the offscreens it was begun with are
  // disposed.
  pf::cdSequenceEnd(sequence);
  pf::disposeHandle(description);
  pf::disposeOffscreen(overMemory);
  pf::disposeOffscreen(offscreen);
}

}  // namespace
}  // namespace orva::test::video
