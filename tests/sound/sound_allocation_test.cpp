// Once a conversion runs, its fills allocate nothing in our own code. Our code allocates through
// operator new (containers); FFmpeg allocates through its own allocator and is not counted here.
#include "counting_operator_new.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "platform/movie/sound_description_extensions.h"
#include "platform/runtime/client_layer.h"
#include "platform/runtime/memory.h"
#include "sound_harness.h"
#include "test_paths.h"

namespace orva::test {
namespace {

namespace pf = orva::platform;

// Runs a decoding and an encoding conversion to the end of their input and requires that the later
// fills make no counted allocation. Both tests open a converter, set it up, begin it and give it a
// BlockFeeder as the source of input; allocationsInSteadyFills then drives the fills and does the
// counting. The count goes through the globals countingAllocations and countedAllocations, which
// are switched on just around a fill, so the tests' own vectors stay out of it.
class SoundAllocationTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(pf::startClientLayer(0), pf::err::noErr); }
  void TearDown() override { pf::stopClientLayer(); }
};

// Lets a unique_ptr own the converter, so a failed ASSERT still closes it, and does so before
// TearDown stops the client layer.
struct ConverterCloser {
  void operator()(pf::SoundConverter* converter) const { pf::closeSoundConverter(converter); }
};

// Fills until the input is used up; counts our allocations in every fill after the first two
// (which may size buffers for the largest frame and block seen).
long allocationsInSteadyFills(pf::SoundConverter* converter, BlockFeeder& feeder, uint32_t capacity, int& fills) {
  // Allocated before counting begins, so that the buffer itself is never counted.
  std::vector<uint8_t> output(capacity);
  long counted = 0;
  fills = 0;
  for (;;) {
    int32_t bytes = 0, frames = 0, flags = 0;
    countedAllocations = 0;
    // Fills 0 and 1 run uncounted and the third is the first to count. The feeder's callback runs
    // inside the fill, so what it allocates falls in the same window.
    countingAllocations = fills >= 2;
    const pf::OSErr e = pf::fillSoundConverterBuffer(converter, &BlockFeeder::fill, &feeder, output.data(), capacity,
                                                     &bytes, &frames, &flags);
    countingAllocations = false;
    counted += countedAllocations;
    ++fills;
    // An error ends the loop just as the end of the input does. The callers therefore also require
    // more than 10 fills, which means at least 9 were counted.
    if (e != 0 || (flags & pf::kSoundOutputMore) == 0) break;
  }
  return counted;
}

struct File {
  const char* name;
  bool corpus;
};
const File kDecodedFiles[] = {
    {"ima4_stereo.mov", false}, {"aac_stereo.mov", false}, {"pcm_s24le.mov", false}, {"cb2k_a-qdesignmusic.mov", true}};

// SoundAllocationTest already derives from ::testing::Test, so only the parameter interface is
// added; TestWithParam would bring in a second Test base.
class SteadyDecoding : public SoundAllocationTest, public ::testing::WithParamInterface<File> {};

TEST_P(SteadyDecoding, FillsAllocateNothing) {
  const File& f = GetParam();
  if (f.corpus) ORVA_SKIP_WITHOUT_CORPUS();
  SoundTrack track;
  std::vector<uint8_t> fileBytes;
  ASSERT_TRUE(loadSoundTrack(f.corpus ? corpusPath(f.name) : fixturePath(f.name), track, fileBytes));
  std::vector<uint8_t> host;
  ASSERT_EQ(pf::formats::makeHostSoundDescription(track.entry, host), pf::formats::Result::ok);
  pf::formats::SoundPacketGeometry geometry;
  ASSERT_EQ(pf::formats::soundGeometry(host.data(), host.size(), geometry), pf::formats::Result::ok);
  std::vector<SoundBlock> blocks;
  ASSERT_TRUE(soundBlocks(track, fileBytes, geometry, blocks));

  // The decoder's set-up, with the description's wave bytes as the converter's "wave".
  const pf::SoundBufferRecord source = sourceRecordOf(host);
  pf::SoundBufferRecord target = pcmRecord(pf::fourCC("sowt"), source.channels, 16, 44100);
  pf::SoundConverter* raw = nullptr;
  ASSERT_EQ(pf::openSoundConverter(&source, &target, &raw), 0);
  std::unique_ptr<pf::SoundConverter, ConverterCloser> converter(raw);
  pf::Handle description = pf::newHandle(int32_t(host.size()));
  std::memcpy(*description, host.data(), host.size());
  pf::Handle extension = pf::newHandle(0);
  // A description without a "wave" extension is fine: the converter is then simply not given one.
  if (pf::copySoundDescriptionExtension(description, &extension, pf::fourCC("wave")) == 0) {
    const pf::SoundInfoBytes wave{*extension, size_t(pf::handleSize(extension))};
    pf::setSoundConverterInfo(converter.get(), pf::kSoundInfoWave, &wave);
  }
  // The wave record points into this handle's block, so the handle must live until the converter
  // has been given the bytes.
  pf::disposeHandle(extension);
  pf::disposeHandle(description);
  int32_t output = 0;
  ASSERT_EQ(pf::soundConverterBufferSizes(converter.get(), 1 << 20, nullptr, nullptr, &output), 0);
  ASSERT_EQ(pf::beginSoundConversion(converter.get()), 0);
  BlockFeeder feeder(blocks, source, pf::kExtendedFlagsDecoder);
  int fills = 0;
  // 8192 bytes hold 2048 stereo frames of 16 bits, small enough for even a short movie to take
  // many fills.
  EXPECT_EQ(allocationsInSteadyFills(converter.get(), feeder, 8192, fills), 0);
  EXPECT_GT(fills, 10);
}

INSTANTIATE_TEST_SUITE_P(Files, SteadyDecoding, ::testing::ValuesIn(kDecodedFiles),
                         [](const auto& info) { return testNameOf(info.param.name); });

TEST_F(SoundAllocationTest, SteadyEncodingFillsAllocateNothing) {
  // Two seconds of 16-bit stereo. Dividing i by 2 gives both channels of a frame the same value,
  // and 0.0627 radians a frame is a tone of about 440 Hz.
  std::vector<int16_t> pcm(44100 * 2 * 2);
  for (size_t i = 0; i < pcm.size(); ++i) pcm[i] = int16_t(8000 * std::sin(double(i / 2) * 0.0627));
  std::vector<uint8_t> bytes(pcm.size() * 2);
  std::memcpy(bytes.data(), pcm.data(), bytes.size());
  std::vector<SoundBlock> blocks;
  // 17640 bytes are 4410 frames, a tenth of a second, so the 352800 bytes give 20 blocks; the min
  // keeps a last, shorter block inside the data.
  for (size_t at = 0; at < bytes.size(); at += 17640)
    blocks.push_back({std::vector<uint8_t>(bytes.begin() + ptrdiff_t(at),
                                           bytes.begin() + ptrdiff_t(std::min(at + 17640, bytes.size()))),
                      {}});
  pf::SoundBufferRecord source = pcmRecord(pf::fourCC("sowt"), 2, 16, 44100);
  // Mono at half the rate, so the fills have to mix down and resample as well as encode.
  pf::SoundBufferRecord target = pcmRecord(pf::fourCC("ima4"), 1, 16, 22050);
  pf::SoundConverter* raw = nullptr;
  ASSERT_EQ(pf::openSoundConverter(&source, &target, &raw), 0);
  std::unique_ptr<pf::SoundConverter, ConverterCloser> converter(raw);
  int32_t inputBytes = 0, output = 0;
  // The output size answered for 17640 bytes of input becomes the capacity of each fill below.
  ASSERT_EQ(pf::soundConverterBufferSizes(converter.get(), 17640, nullptr, &inputBytes, &output), 0);
  ASSERT_EQ(pf::beginSoundConversion(converter.get()), 0);
  BlockFeeder feeder(blocks, source, pf::kExtendedFlagsEncoder);
  int fills = 0;
  EXPECT_EQ(allocationsInSteadyFills(converter.get(), feeder, uint32_t(output), fills), 0);
  EXPECT_GT(fills, 10);
}

}  // namespace
}  // namespace orva::test
