// The encoding direction, driven as the encoder's sound pass drives it: host PCM at any rate and
// channel count in, IMA 4:1 packets at the preset's rate and channels out, checked by
// libavcodec's own IMA 4:1 decoder.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
}

#include "platform/runtime/client_layer.h"
#include "sound_harness.h"

namespace orva::test {
namespace {

namespace pf = orva::platform;

// Runs known sine waves through the sound converter and judges the compressed result by decoding
// it again. encode() carries out a whole conversion and gathers packets, counts and checks in an
// EncodeRun, which the tests compare with numbers worked out by hand. Tests that feed in sound
// then pass the packets to decodeIma4() and measure the outcome against a sine from sineOf().
// encode() makes no test assertions of its own: a failed step returns early with ok false, so ok
// has to be asserted before the other fields mean anything. The fixture keeps the client layer
// running around each test.
class SoundEncodeTest : public ::testing::Test {
 protected:
  // A fatal failure here makes the test framework skip the test body, so no conversion is tried
  // without a started layer; TearDown still runs.
  void SetUp() override { ASSERT_EQ(pf::startClientLayer(0), pf::err::noErr); }
  void TearDown() override { pf::stopClientLayer(); }
};

// Lets a unique_ptr own the converter, so the early returns in encode() after a successful open
// still close it.
struct ConverterCloser {
  void operator()(pf::SoundConverter* converter) const { pf::closeSoundConverter(converter); }
};

// The two checks start out true and are cleared by the first chunk that breaks them, so they tell
// something only when chunks is above 0.
struct EncodeRun {
  pf::SoundPacketInformation packetInfo;
  pf::UnsignedFixed deliveredRate = 0;
  uint32_t largestPacket = 0;
  int32_t inputBytes = 0;
  uint32_t outputBufferSize = 0;
  std::vector<uint8_t> packets;
  int64_t packetCount = 0;
  int chunks = 0;
  bool chunksAreWholePackets = true;
  bool guardIntact = true;
  bool ok = false;
};

// Set-up, conversion steps and end as the sound pass does them; the host's PCM arrives in the
// given block sizes (in turn).
EncodeRun encode(const std::vector<int16_t>& pcm, int hostChannels, int hostRate, int channels, int rate,
                 std::initializer_list<size_t> blockSizes) {
  EncodeRun run;
  pf::SoundBufferRecord source = pcmRecord(pf::fourCC("sowt"), int16_t(hostChannels), 16, hostRate);
  pf::SoundBufferRecord target = pcmRecord(pf::fourCC("ima4"), int16_t(channels), 16, rate);
  target.flags = 0x80;
  pf::SoundConverter* raw = nullptr;
  if (pf::openSoundConverter(&source, &target, &raw) != 0) return run;
  std::unique_ptr<pf::SoundConverter, ConverterCloser> converter(raw);
  // The number 1 travels in the pointer argument itself here; the two calls after it pass the
  // address of a field instead.
  pf::setSoundConverterInfo(converter.get(), pf::kSoundInfoVariableBitRate, reinterpret_cast<const void*>(1));
  pf::setSoundConverterInfo(converter.get(), pf::kSoundInfoOutputRate, &target.sampleRate);
  pf::setSoundConverterInfo(converter.get(), pf::kSoundInfoOutputChannels, &target.channels);
  // Filled with the requested rate first, so the field holds a usable value even if the query
  // below writes nothing. Rates are 16.16 fixed point.
  run.deliveredRate = target.sampleRate;
  pf::getSoundConverterInfo(converter.get(), pf::kSoundInfoDeliveredRate, &run.deliveredRate);
  if (pf::beginSoundConversion(converter.get()) != 0) return run;
  if (pf::getSoundConverterInfo(converter.get(), pf::kSoundInfoPacketInformation, &run.packetInfo) != 0) return run;
  pf::getSoundConverterInfo(converter.get(), pf::kSoundInfoLargestPacket, &run.largestPacket);
  // A tenth of a second of 16-bit host sound in bytes: 44100 Hz stereo gives 4410 * 2 * 2 = 17640.
  const int32_t inputTarget = hostRate / 10 * hostChannels * 2;
  int32_t outputBytes = 0;
  if (pf::soundConverterBufferSizes(converter.get(), inputTarget, nullptr, &run.inputBytes, &outputBytes) != 0)
    return run;
  // The buffer must hold at least one largest packet, or no packet could be delivered; if that
  // size was not answered, 65536 stands in as the minimum.
  run.outputBufferSize = std::max<uint32_t>(uint32_t(outputBytes), run.largestPacket ? run.largestPacket : 65536);

  // The host's PCM in blocks of at most the converter's input size.
  std::vector<uint8_t> bytes(pcm.size() * 2);
  // An empty vector may have a null data pointer, which memcpy must not be given even for zero
  // bytes.
  if (!pcm.empty()) std::memcpy(bytes.data(), pcm.data(), bytes.size());
  std::vector<SoundBlock> blocks;
  size_t at = 0;
  auto size = blockSizes.begin();
  while (at < bytes.size()) {
    // The smallest of the wanted size, what is left and the converter's input size. With sizes
    // 1001, 4410, 3 and 44100 bytes, eight rounds of 5414 bytes leave a last block of 788. Odd
    // sizes split 16-bit samples between blocks. A size of 0 would never advance the loop, so
    // sizes must be positive.
    const size_t n = std::min({*size, bytes.size() - at, size_t(run.inputBytes)});
    blocks.push_back({std::vector<uint8_t>(bytes.begin() + ptrdiff_t(at), bytes.begin() + ptrdiff_t(at + n)), {}});
    at += n;
    if (++size == blockSizes.end()) size = blockSizes.begin();
  }
  BlockFeeder feeder(blocks, source, pf::kExtendedFlagsEncoder);
  // The 64 bytes after the stated size keep the pattern 0xA5 unless the converter writes too far.
  // The end call is given no capacity, so this guard is what checks its output.
  std::vector<uint8_t> output(run.outputBufferSize + 64, 0xA5);
  bool ended = false;
  // The bound stops a converter that keeps producing output from hanging the test.
  for (int step = 0; step < 1'000'000; ++step) {
    int32_t chunkBytes = 0, frames = 0, flags = 0;
    if (pf::fillSoundConverterBuffer(converter.get(), &BlockFeeder::fill, &feeder, output.data(), run.outputBufferSize,
                                     &chunkBytes, &frames, &flags) != 0)
      return run;
    // No bytes and no "more" flag means the input is used up. The first time this happens the
    // conversion is ended, and bytes that the end delivers go through the same checks as other
    // chunks. The next empty fill then leaves the loop.
    if (chunkBytes == 0 && (flags & pf::kSoundOutputMore) == 0) {
      if (ended) break;
      ended = true;
      if (pf::endSoundConversion(converter.get(), output.data(), &frames, &chunkBytes) != 0) chunkBytes = frames = 0;
      if (chunkBytes == 0) break;
    }
    for (size_t i = run.outputBufferSize; i < output.size(); ++i)
      if (output[i] != 0xA5) run.guardIntact = false;
    // In this direction the converter's frame count is a count of packets, and bytesPerPacket is
    // per channel: one stereo packet is 1 * 34 * 2 = 68 bytes.
    if (uint32_t(chunkBytes) != uint32_t(frames) * run.packetInfo.bytesPerPacket * uint32_t(channels))
      run.chunksAreWholePackets = false;
    run.packets.insert(run.packets.end(), output.begin(), output.begin() + chunkBytes);
    run.packetCount += frames;
    ++run.chunks;
  }
  run.ok = true;
  return run;
}

struct CodecFree {
  void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};

// libavcodec's IMA 4:1 decoder, packet by packet, to interleaved 16-bit.
std::vector<int16_t> decodeIma4(const std::vector<uint8_t>& packets, int channels, int rate) {
  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_ADPCM_IMA_QT);
  std::unique_ptr<AVCodecContext, CodecFree> context(avcodec_alloc_context3(codec));
  context->sample_rate = rate;
  av_channel_layout_default(&context->ch_layout, channels);
  avcodec_open2(context.get(), codec, nullptr);
  AVPacket* packet = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  std::vector<int16_t> pcm;
  // A packet holds 34 bytes for each channel in turn, 64 samples each. An incomplete packet at the
  // end of the data is left out by the loop condition.
  const size_t packetBytes = size_t(34 * channels);
  for (size_t at = 0; at + packetBytes <= packets.size(); at += packetBytes) {
    // The packet only borrows the vector's bytes. It has no buffer reference of its own, so
    // av_packet_free() leaves them alone.
    packet->data = const_cast<uint8_t*>(packets.data() + at);
    packet->size = int(packetBytes);
    avcodec_send_packet(context.get(), packet);
    while (avcodec_receive_frame(context.get(), frame) == 0) {
      // The decoder gives one plane per channel; the two loops weave them into left, right, left,
      // right order.
      for (int i = 0; i < frame->nb_samples; ++i)
        for (int c = 0; c < channels; ++c) pcm.push_back(reinterpret_cast<const int16_t*>(frame->extended_data[c])[i]);
      av_frame_unref(frame);
    }
  }
  av_frame_free(&frame);
  av_packet_free(&packet);
  return pcm;
}

// A 440 Hz tone with the same sample in each channel, so a mix to mono or a spread to stereo has a
// simple expected result.
std::vector<int16_t> sineOf(int frames, int channels, int rate, double amplitude) {
  std::vector<int16_t> samples;
  for (int i = 0; i < frames; ++i)
    for (int c = 0; c < channels; ++c)
      samples.push_back(int16_t(std::lrint(amplitude * std::sin(2 * M_PI * 440.0 * i / rate))));
  return samples;
}

TEST_F(SoundEncodeTest, SameRateMonoGivesEveryFrameInWholePackets) {
  // 22050 frames: 344 whole packets and a last one of 34 frames, padded at the end.
  const std::vector<int16_t> host = sineOf(22050, 1, 22050, 10000);
  const EncodeRun run = encode(host, 1, 22050, 1, 22050, {1001, 4410, 3});
  // Stops here on failure, because the fields below are filled in only as far as encode() got.
  ASSERT_TRUE(run.ok);
  EXPECT_EQ(run.packetInfo.recordSize, 20);
  EXPECT_EQ(run.packetInfo.compressionId, 0);
  EXPECT_EQ(run.packetInfo.samplesPerPacket, 64);
  EXPECT_EQ(run.packetInfo.bytesPerPacket, 34);
  EXPECT_EQ(run.packetInfo.bytesPerSample, 2);
  EXPECT_EQ(run.deliveredRate, 22050u << 16);
  EXPECT_EQ(run.largestPacket, 34u);
  // A tenth of a second at 22050 Hz is 2205 frames of 2 bytes, 4410 in all.
  EXPECT_EQ(run.inputBytes, 2205 * 2);
  EXPECT_TRUE(run.guardIntact);
  EXPECT_TRUE(run.chunksAreWholePackets);
  EXPECT_EQ(run.packetCount, 345);
  ASSERT_EQ(run.packets.size(), 345u * 34);
  const std::vector<int16_t> decoded = decodeIma4(run.packets, 1, 22050);
  // 345 * 64 = 22080 samples, 30 more than the host sent; the check of the padding below leaves
  // out the first two of them.
  ASSERT_EQ(decoded.size(), 345u * 64);
  const Agreement agreement = compareSound(host, decoded, 1, 0);
  EXPECT_GE(agreement.snrDb, 20.0);
  // The padding is silence.
  for (size_t i = 22050 + 2; i < decoded.size(); ++i) EXPECT_LE(std::abs(decoded[i]), 300) << i;
}

TEST_F(SoundEncodeTest, StereoHostToMonoPresetIsResampled) {
  // One second of 44100 Hz stereo (equal channels) to 22050 Hz mono.
  const std::vector<int16_t> host = sineOf(44100, 2, 44100, 10000);
  const EncodeRun run = encode(host, 2, 44100, 1, 22050, {17640, 999});
  ASSERT_TRUE(run.ok);
  EXPECT_EQ(run.inputBytes, 17640);
  EXPECT_TRUE(run.guardIntact);
  EXPECT_TRUE(run.chunksAreWholePackets);
  EXPECT_GT(run.chunks, 5);
  // 22050 / 64 is about 344.5 packets. The tolerance of 2 leaves room for frames the resampler
  // holds or adds at the ends.
  EXPECT_NEAR(double(run.packetCount), 22050.0 / 64, 2);
  const std::vector<int16_t> decoded = decodeIma4(run.packets, 1, 22050);
  const Agreement agreement = compareSound(sineOf(22050, 1, 22050, 10000), decoded, 1, 64);
  EXPECT_GE(agreement.snrDb, 20.0);
}

TEST_F(SoundEncodeTest, StereoPresetFromMonoHost) {
  const std::vector<int16_t> host = sineOf(16000, 1, 32000, 8000);
  const EncodeRun run = encode(host, 1, 32000, 2, 32000, {6400});
  ASSERT_TRUE(run.ok);
  // Two channels of 34 bytes each.
  EXPECT_EQ(run.largestPacket, 68u);
  EXPECT_TRUE(run.chunksAreWholePackets);
  EXPECT_EQ(run.packetCount, 250);  // 16000 frames in packets of 64
  const std::vector<int16_t> decoded = decodeIma4(run.packets, 2, 32000);
  // The expected amplitude is 8000 * 0.7071, about 5657: mono spread over two channels is lowered
  // by 3 dB in each.
  EXPECT_GE(compareSound(sineOf(16000, 2, 32000, 8000 * M_SQRT1_2), decoded, 2, 64).snrDb, 15.0);
}

TEST_F(SoundEncodeTest, HostThatEndsAtOnceGivesNoPackets) {
  // The first fill is already empty, so encode() ends the conversion at once and stops without
  // counting a chunk.
  const EncodeRun run = encode({}, 2, 44100, 2, 22050, {17640});
  ASSERT_TRUE(run.ok);
  EXPECT_EQ(run.chunks, 0);
  EXPECT_EQ(run.packetCount, 0);
}

}  // namespace
}  // namespace orva::test
