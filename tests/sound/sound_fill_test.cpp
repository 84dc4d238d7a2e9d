// The fill of a decoding converter: sound made here in every PCM layout and by libavcodec's own
// IMA 4:1 and AAC encoders, cut into blocks at awkward places, read through small buffers; and
// the results of bad sources and targets.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
}

#include "atom_builder.h"
#include "platform/runtime/client_layer.h"
#include "platform/runtime/faults.h"
#include "platform/runtime/operation.h"
#include "sound_harness.h"

namespace orva::test {
namespace {

namespace pf = orva::platform;

// Decodes sound of known content to 16-bit PCM and checks the samples as well as the way the fill
// call reports its progress. The input comes from the layout table, from encodeWithLibavcodec() or
// from plain sines, and is split into blocks that decodeBlocks() or a BlockFeeder hands to the
// converter. checkFillSemantics() holds the rules shared by the decoding runs, while each test
// adds its own comparison of the output. Formats that need more than a sound record get a host
// description, made from an atom tree by makeHostSoundDescription(). The last two tests call the
// converter directly, to stop between steps or to provoke errors.
class SoundFillTest : public ::testing::Test {
 protected:
  // If the layer does not start, the framework skips the test body but still calls TearDown.
  void SetUp() override { ASSERT_EQ(pf::startClientLayer(0), pf::err::noErr); }
  void TearDown() override { pf::stopClientLayer(); }
};

// A 16-bit signal with a DC-free sine per channel and a distinct amplitude per channel.
std::vector<int16_t> sine(int frames, int channels, int rate, double frequency = 440.0) {
  // Interleaved: the sample of channel c in frame i is at i * channels + c. Channel 0 has
  // amplitude 12000 and channel 1 has 8000, so swapped channels would show up in a comparison.
  std::vector<int16_t> samples(size_t(frames) * channels);
  for (int i = 0; i < frames; ++i)
    for (int c = 0; c < channels; ++c)
      samples[size_t(i) * channels + c] =
          int16_t(std::lrint((12000.0 - 4000.0 * c) * std::sin(2 * M_PI * frequency * i / rate)));
  return samples;
}

// Cuts bytes into blocks of the given sizes in turn (the last one takes what is left).
std::vector<SoundBlock> cut(const std::vector<uint8_t>& bytes, std::initializer_list<size_t> sizes) {
  std::vector<SoundBlock> blocks;
  size_t at = 0;
  auto size = sizes.begin();
  while (at < bytes.size()) {
    // The sizes are used in rotation and must be positive, since a 0 would keep the loop at the
    // same place. The block's second member, the packet sizes, stays empty here.
    const size_t n = std::min(*size, bytes.size() - at);
    blocks.push_back({std::vector<uint8_t>(bytes.begin() + ptrdiff_t(at), bytes.begin() + ptrdiff_t(at + n)), {}});
    at += n;
    if (++size == sizes.end()) size = sizes.begin();
  }
  return blocks;
}

// The rules for a finished run: each fill but the last reports exactly the "more" flag, the last
// one reports none, and one further fill gives no bytes. The ASSERT lines leave only this helper,
// not the calling test, so the caller's later checks still run.
void checkFillSemantics(const DecodeRun& run) {
  EXPECT_EQ(run.open, 0);
  EXPECT_EQ(run.begin, 0);
  EXPECT_EQ(run.fill, 0);
  EXPECT_TRUE(run.guardIntact);
  EXPECT_TRUE(run.neverPastCapacity);
  // Needed before back() is called below, which must not be used on an empty vector.
  ASSERT_FALSE(run.fills.empty());
  for (size_t i = 0; i + 1 < run.fills.size(); ++i) ASSERT_EQ(run.fills[i].flags, pf::kSoundOutputMore) << "fill " << i;
  EXPECT_EQ(run.fills.back().flags, 0);
  EXPECT_EQ(run.afterLast.bytes, 0);
  EXPECT_EQ(run.afterLast.flags, 0);
}

// Each layout stores the same 16-bit signal; decoding at 44100 Hz gives it back exactly (8-bit
// layouts: its upper byte), so signedness, byte order and width are all visible.
TEST_F(SoundFillTest, EveryPcmLayoutDecodesExactly) {
  const int channels = 2;
  const std::vector<int16_t> signal = sine(5000, channels, 44100);
  // One row of the table: how the source is described to the converter, and how a 16-bit sample is
  // written in that layout.
  struct Layout {
    const char* name;
    pf::FourCC format;
    int16_t bits;
    bool littleEndianAtom;  // described with wave { frma, enda 1 }
    // A plain function pointer is enough because the lambdas in the table capture nothing.
    void (*store)(int16_t, std::vector<uint8_t>&);
    // Only the upper byte of each sample survives, so the expected output is masked.
    bool eightBit;
  };
  const Layout layouts[] = {
      {"raw  8-bit unsigned", pf::fourCC("raw "), 8, false,
       [](int16_t v, auto& o) { o.push_back(uint8_t((v >> 8) + 128)); }, true},
      {"twos 8-bit signed", pf::fourCC("twos"), 8, false, [](int16_t v, auto& o) { o.push_back(uint8_t(v >> 8)); },
       true},
      {"sowt 8-bit signed", pf::fourCC("sowt"), 8, false, [](int16_t v, auto& o) { o.push_back(uint8_t(v >> 8)); },
       true},
      {"twos 16-bit big-endian", pf::fourCC("twos"), 16, false,
       [](int16_t v, auto& o) {
         o.push_back(uint8_t(v >> 8));
         o.push_back(uint8_t(v));
       },
       false},
      {"sowt 16-bit little-endian", pf::fourCC("sowt"), 16, false,
       [](int16_t v, auto& o) {
         o.push_back(uint8_t(v));
         o.push_back(uint8_t(v >> 8));
       },
       false},
      {"in24 big-endian", pf::fourCC("in24"), 24, false,
       [](int16_t v, auto& o) {
         // The low filler byte 0x7F is less than half a 16-bit step, so it vanishes whether the
         // decoder cuts or rounds. Read in the wrong byte order it would become the top byte and
         // spoil the sample.
         o.push_back(uint8_t(v >> 8));
         o.push_back(uint8_t(v));
         o.push_back(0x7F);
       },
       false},
      {"in24 little-endian (enda)", pf::fourCC("in24"), 24, true,
       [](int16_t v, auto& o) {
         // The same filler comes first here, because little-endian order starts with the lowest
         // byte.
         o.push_back(0x7F);
         o.push_back(uint8_t(v));
         o.push_back(uint8_t(v >> 8));
       },
       false},
      {"in32 big-endian", pf::fourCC("in32"), 32, false,
       [](int16_t v, auto& o) {
         o.push_back(uint8_t(v >> 8));
         o.push_back(uint8_t(v));
         o.push_back(0x7F);
         o.push_back(0);
       },
       false},
      {"fl32 big-endian", pf::fourCC("fl32"), 32, false,
       [](int16_t v, auto& o) {
         // Dividing by 32768 is exact in a float, since a 16-bit value fits its mantissa: 16384
         // becomes 0.5, stored as 3F 00 00 00. The decoder can therefore return the very same
         // integer.
         const uint32_t bits = std::bit_cast<uint32_t>(float(v) / 32768.0f);
         for (int s = 24; s >= 0; s -= 8) o.push_back(uint8_t(bits >> s));
       },
       false},
      {"fl64 little-endian (enda)", pf::fourCC("fl64"), 64, true,
       [](int16_t v, auto& o) {
         const uint64_t bits = std::bit_cast<uint64_t>(double(v) / 32768.0);
         // Goes from the lowest byte to the highest, the reverse of the fl32 loop above.
         for (int s = 0; s < 64; s += 8) o.push_back(uint8_t(bits >> s));
       },
       false},
  };
  for (const Layout& layout : layouts) {
    SCOPED_TRACE(layout.name);
    std::vector<uint8_t> bytes;
    for (int16_t v : signal) layout.store(v, bytes);
    std::vector<uint8_t> host;
    // A sound record has no field for the byte order of these formats, so the order is told by an
    // enda atom inside a wave. The version 1 fields give one sample per packet and the true width:
    // in24 stereo has 3 bytes per sample and 6 per frame, though the older bits field says 16.
    if (layout.littleEndianAtom) {
      AtomBuilder b;
      b.begin("fl64")
          .zeros(6)
          .u16(1)
          .u16(1)
          .u16(0)
          .u32(0)  // reserved, data ref, version 1
          .u16(channels)
          .u16(16)
          .u16(0)
          .u16(0)
          .u32(0xAC440000)  // channels, bits, ID, packet size, rate
          .u32(1)
          .u32(uint32_t(layout.bits / 8))
          .u32(uint32_t(layout.bits / 8 * channels))
          .u32(2)
          .begin("wave")
          .begin("frma")
          .u32(layout.format)
          .end()
          .begin("enda")
          .u16(1)
          .end()
          .u32(8)
          .u32(0)
          .end()
          .end();
      std::vector<uint8_t> entry = b.build();
      // The tree was begun as fl64 for each layout. The type follows the four size bytes of the
      // atom, so writing at offset 4 turns it into in24 where that is the format under test.
      overwriteU32(entry, 4, layout.format);
      ASSERT_EQ(pf::formats::makeHostSoundDescription(entry, host), pf::formats::Result::ok);
    }
    // Blocks that cut frames apart, read through a buffer of 25 frames.
    const DecodeRun run = decodeBlocks(pcmRecord(layout.format, channels, layout.bits, 44100),
                                       layout.littleEndianAtom ? &host : nullptr, cut(bytes, {1001, 77, 4093}), 100);
    // The first block of 1001 bytes ends inside a frame in each layout: it is 250 frames and one
    // byte for 16-bit stereo, or 166 frames and five bytes for in24.
    checkFillSemantics(run);
    EXPECT_EQ(run.wave, layout.littleEndianAtom ? pf::err::noErr : 0);
    // For 8-bit layouts the low byte is lost by an arithmetic shift, which rounds down: 300 comes
    // back as 256, and -1 as -256. Masking the low byte gives the same values.
    std::vector<int16_t> expected = signal;
    if (layout.eightBit)
      for (int16_t& v : expected) v = int16_t(v & ~0xFF);
    EXPECT_EQ(asSamples(run.output), expected);
    // A sine that starts upwards: the first peak is positive (8-bit signedness and polarity).
    EXPECT_GT(asSamples(run.output)[20], 0);
  }
}

struct CodecFree {
  void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};

// Encodes a sine with a libavcodec encoder: its packets and its extradata.
struct EncodedSound {
  std::vector<std::vector<uint8_t>> packets;
  std::vector<uint8_t> extradata;
  int frameSize = 0;
};

// Feeds the encoder whole frames only, so a remainder shorter than its frame size would be
// dropped; the callers pass exact multiples, 64 * 300 and 1024 * 100. If the encoder cannot be
// opened the result is empty, which the callers' packet count checks catch.
EncodedSound encodeWithLibavcodec(AVCodecID id, int rate, int channels, int frames, int64_t bitRate) {
  EncodedSound out;
  const AVCodec* codec = avcodec_find_encoder(id);
  std::unique_ptr<AVCodecContext, CodecFree> context(avcodec_alloc_context3(codec));
  context->sample_rate = rate;
  av_channel_layout_default(&context->ch_layout, channels);
  // The encoder's first listed sample format is used, and the copy loop below handles float
  // planar, 16-bit planar and 16-bit interleaved.
  context->sample_fmt = codec->sample_fmts[0];
  context->bit_rate = bitRate;
  // Asks for the codec's configuration in extradata, where aacDescription() needs it, instead of
  // leaving it to the stream.
  context->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  if (avcodec_open2(context.get(), codec, nullptr) < 0) return out;
  out.frameSize = context->frame_size;
  out.extradata.assign(context->extradata, context->extradata + context->extradata_size);
  const std::vector<int16_t> signal = sine(frames, channels, rate);
  AVFrame* frame = av_frame_alloc();
  AVPacket* packet = av_packet_alloc();
  // Sample count, format and channel layout must be set before av_frame_get_buffer(), which works
  // out the size of the buffer from them.
  frame->nb_samples = context->frame_size;
  frame->format = context->sample_fmt;
  av_channel_layout_copy(&frame->ch_layout, &context->ch_layout);
  av_frame_get_buffer(frame, 0);
  const bool planar = av_sample_fmt_is_planar(context->sample_fmt);
  const bool isFloat = context->sample_fmt == AV_SAMPLE_FMT_FLTP;
  // Takes whatever packets are ready. The receive call returns an error code both when more input
  // is needed and at the end of the stream, and either one stops the loop.
  auto drain = [&] {
    while (avcodec_receive_packet(context.get(), packet) == 0) {
      out.packets.emplace_back(packet->data, packet->data + packet->size);
      av_packet_unref(packet);
    }
  };
  for (int at = 0; at + context->frame_size <= frames; at += context->frame_size) {
    // The encoder may still hold a reference to the previous contents of this frame. This call
    // gives the frame a fresh buffer in that case, so the new samples do not overwrite the old
    // ones.
    av_frame_make_writable(frame);
    for (int i = 0; i < context->frame_size; ++i)
      for (int c = 0; c < channels; ++c) {
        const int16_t v = signal[size_t(at + i) * channels + c];
        if (isFloat)
          reinterpret_cast<float*>(frame->data[c])[i] = v / 32768.0f;
        else if (planar)
          reinterpret_cast<int16_t*>(frame->data[c])[i] = v;
        else
          reinterpret_cast<int16_t*>(frame->data[0])[i * channels + c] = v;
      }
    frame->pts = at;
    avcodec_send_frame(context.get(), frame);
    drain();
  }
  // A null frame starts the flush. Without it the packets that an encoder with delay still holds
  // would be missing; the AAC test relies on them when it expects more than 100 packets from 100
  // frames of input.
  avcodec_send_frame(context.get(), nullptr);
  drain();
  av_packet_free(&packet);
  av_frame_free(&frame);
  return out;
}

// Packets cut anywhere by block boundaries decode exactly as whole blocks of packets do.
TEST_F(SoundFillTest, Ima4PacketsCutByBlockBoundariesDecodeAsWhole) {
  const EncodedSound ima = encodeWithLibavcodec(AV_CODEC_ID_ADPCM_IMA_QT, 22050, 2, 64 * 300, 0);
  ASSERT_EQ(ima.packets.size(), 300u);
  std::vector<uint8_t> bytes;
  for (const auto& p : ima.packets) {
    // 34 bytes for each of the two channels.
    ASSERT_EQ(p.size(), 68u);
    bytes.insert(bytes.end(), p.begin(), p.end());
  }
  const pf::SoundBufferRecord source = pcmRecord(pf::fourCC("ima4"), 2, 16, 22050);
  // Blocks of 3400 bytes hold exactly 50 packets, so six blocks carry the 20400 bytes and no
  // packet is divided.
  const DecodeRun whole = decodeBlocks(source, nullptr, cut(bytes, {68 * 50}), 4096);
  // The first packet already needs 50 bytes from one block and 18 from the next. The output buffer
  // is smaller too, so equal output also shows that the result does not depend on the size of the
  // fills.
  const DecodeRun split = decodeBlocks(source, nullptr, cut(bytes, {50, 101, 7, 999}), 300);
  checkFillSemantics(whole);
  checkFillSemantics(split);
  EXPECT_EQ(split.output, whole.output);
  // 300 packets of 64 frames at 22050 Hz come out as twice the frames at 44100 Hz.
  EXPECT_NEAR(double(whole.output.size()) / 4, 300 * 64 * 2, 64);
  // The decode follows the sine it was made from (after the resampler's delay).
  const std::vector<int16_t> reference = sine(300 * 64 * 2, 2, 44100);
  EXPECT_GE(compareSound(reference, asSamples(whole.output), 2, 64).snrDb, 20.0);
}

// An mp4a description around the encoder's extradata, its esds written with one-byte or with
// four-byte (0x80 0x80 0x80 n) descriptor lengths.
std::vector<uint8_t> aacDescription(const std::vector<uint8_t>& extradata, bool longLengths, int channels, int rate) {
  // Descriptor lengths carry seven bits per byte, and a set top bit means another byte follows.
  // The prefix 0x80 0x80 0x80 therefore adds only zero bits, and n has to stay below 128 in both
  // forms.
  auto length = [&](AtomBuilder& b, size_t n) -> AtomBuilder& {
    if (longLengths) b.u8(0x80).u8(0x80).u8(0x80);
    return b.u8(uint8_t(n));
  };
  const size_t specific = extradata.size();
  // 13 bytes of fixed fields, then the tag and length of the inner descriptor (2 or 5 bytes) and
  // the extradata. With 2 bytes of extradata that is 17 in the short form and 20 in the long one.
  const size_t config = 13 + (longLengths ? 5 : 2) + specific;
  // Three bytes for ID and flags, the decoder descriptor with its header, and a last descriptor
  // with one byte of content. For 2 bytes of extradata this gives 3 + 2 + 17 + 2 + 1 = 25, or 34
  // with long lengths.
  const size_t es = 3 + (longLengths ? 5 : 2) + config + (longLengths ? 5 : 2) + 1;
  AtomBuilder b;
  b.begin("mp4a")
      .zeros(6)
      .u16(1)
      .u16(1)
      .u16(0)
      .u32(0)  // data ref 1, version 1
      .u16(uint16_t(channels))
      .u16(16)
      .u16(0xFFFE)
      .u16(0)  // channels, 16 bits, ID -2
      .u32(uint32_t(rate) << 16)
      .u32(1024)
      .u32(0)
      .u32(0)
      .u32(2)  // samples per packet ... bytes per sample
      .begin("wave")
      .begin("frma")
      .fourCC("mp4a")
      .end()
      .begin("mp4a")
      .u32(0)
      .end()
      .begin("esds")
      .fullHeader(0, 0)
      .u8(0x03);
  // Each length() call completes the tag byte that the statement before it wrote last, so these
  // statements cannot change places.
  length(b, es).u16(1).u8(0).u8(0x04);  // ES_ID 1, flags; DecoderConfig
  length(b, config).u8(0x40).u8(0x15).u24(0).u32(128000).u32(128000).u8(0x05);
  length(b, specific).bytes(extradata).u8(0x06);
  length(b, 1)
      .u8(0x02)
      .end()  // SLConfig predefined 2
      .u32(8)
      .u32(0)
      .end()  // terminator, end of wave
      .end();
  return b.build();
}

TEST_F(SoundFillTest, AacWithEitherEsdsLengthFormAndRememberedPacketSizes) {
  const EncodedSound aac = encodeWithLibavcodec(AV_CODEC_ID_AAC, 44100, 2, 1024 * 100, 128000);
  ASSERT_GT(aac.packets.size(), 100u);
  ASSERT_FALSE(aac.extradata.empty());
  // Blocks of 7 packets, their sizes remembered for the block (as media reading does).
  std::vector<SoundBlock> blocks;
  // AAC packets differ in size and do not mark their own boundaries here, so each block lists its
  // packet sizes in the same order as the bytes. The last block may hold fewer than seven.
  for (size_t i = 0; i < aac.packets.size(); ++i) {
    if (i % 7 == 0) blocks.emplace_back();
    blocks.back().bytes.insert(blocks.back().bytes.end(), aac.packets[i].begin(), aac.packets[i].end());
    blocks.back().packetSizes.push_back(uint32_t(aac.packets[i].size()));
  }
  // Holds the output of the first pass. The second pass must match it, as the length form changes
  // the description but not the sound.
  std::vector<uint8_t> previous;
  for (const bool longLengths : {false, true}) {
    SCOPED_TRACE(longLengths ? "4-byte lengths" : "1-byte lengths");
    std::vector<uint8_t> host;
    ASSERT_EQ(pf::formats::makeHostSoundDescription(aacDescription(aac.extradata, longLengths, 2, 44100), host),
              pf::formats::Result::ok);
    const DecodeRun run = decodeBlocks(sourceRecordOf(host), &host, blocks, 3000);
    checkFillSemantics(run);
    EXPECT_EQ(run.wave, pf::err::noErr);
    // Every packet decoded: 1024 frames each, the encoder's priming included.
    EXPECT_EQ(run.output.size() / 4, aac.packets.size() * 1024);
    // The reference starts without the encoder's priming, so the decoded sound lies later than it;
    // the comparison is given 2048 for that.
    const std::vector<int16_t> reference = sine(int(aac.packets.size()) * 1024, 2, 44100);
    const Agreement agreement = compareSound(reference, asSamples(run.output), 2, 2048);
    EXPECT_GE(agreement.snrDb, 15.0);
    if (!previous.empty()) {
      EXPECT_EQ(run.output, previous);
    }
    previous = run.output;
  }
}

TEST_F(SoundFillTest, OutputIsKeptAcrossFillsAndTheEndDrainsIt) {
  const std::vector<int16_t> signal = sine(8000, 1, 44100);
  std::vector<uint8_t> bytes(signal.size() * 2);
  // Copies the samples in machine order, which matches sowt only because the test runs on a
  // little-endian machine.
  std::memcpy(bytes.data(), signal.data(), bytes.size());
  // Source and target are the same format, so output can be compared with the input byte for byte.
  pf::SoundBufferRecord source = pcmRecord(pf::fourCC("sowt"), 1, 16, 44100);
  pf::SoundBufferRecord target = pcmRecord(pf::fourCC("sowt"), 1, 16, 44100);
  pf::SoundConverter* converter = nullptr;
  ASSERT_EQ(pf::openSoundConverter(&source, &target, &converter), 0);
  int32_t inputFrames = 0, inputBytes = 0, outputBytes = 0;
  ASSERT_EQ(pf::soundConverterBufferSizes(converter, 16000, &inputFrames, &inputBytes, &outputBytes), 0);
  // The whole input is 8000 frames of 2 bytes. The end call receives no capacity, so the caller
  // has to size its buffer by this answer.
  EXPECT_GE(outputBytes, 16000);
  ASSERT_EQ(pf::beginSoundConversion(converter), 0);
  BlockFeeder feeder(cut(bytes, {16000}), source, pf::kExtendedFlagsDecoder);
  // One block, far larger than the buffer: the rest waits inside the converter.
  std::vector<uint8_t> out(16000 + 64);
  int32_t written = 0, frames = 0, flags = 0;
  ASSERT_EQ(
      pf::fillSoundConverterBuffer(converter, &BlockFeeder::fill, &feeder, out.data(), 1000, &written, &frames, &flags),
      0);
  EXPECT_EQ(written, 1000);
  // 1000 bytes of 16-bit mono are 500 frames.
  EXPECT_EQ(frames, 500);
  EXPECT_EQ(flags, pf::kSoundOutputMore);
  EXPECT_EQ(feeder.blocksTaken(), 1u);
  EXPECT_EQ(std::memcmp(out.data(), bytes.data(), 1000), 0);
  // The end hands over what is held, within the largest output answered; then nothing follows.
  ASSERT_EQ(pf::endSoundConversion(converter, out.data(), &frames, &written), 0);
  // The 16000 bytes of input less the 1000 already delivered, continuing at the exact place where
  // the fill stopped.
  EXPECT_EQ(written, 15000);
  EXPECT_EQ(std::memcmp(out.data(), bytes.data() + 1000, 15000), 0);
  ASSERT_EQ(
      pf::fillSoundConverterBuffer(converter, &BlockFeeder::fill, &feeder, out.data(), 1000, &written, &frames, &flags),
      0);
  EXPECT_EQ(written, 0);
  EXPECT_EQ(flags, 0);
  EXPECT_EQ(feeder.blocksTaken(), 1u);
  EXPECT_EQ(pf::closeSoundConverter(converter), 0);
}

// Goes through refusals at open, at the wave, at begin and at fill. One converter variable serves
// the later sections, so each successful open is closed before the next one overwrites the
// pointer.
TEST_F(SoundFillTest, BadSourcesTargetsAndCalls) {
  const pf::SoundBufferRecord sowt44 = pcmRecord(pf::fourCC("sowt"), 2, 16, 44100);
  // A source and target pair with the result that opening it must give.
  struct OpenCase {
    const char* name;
    pf::SoundBufferRecord source, target;
    pf::OSErr result;
  };
  const OpenCase cases[] = {
      {"zero channels", pcmRecord(pf::fourCC("twos"), 0, 16, 44100), sowt44, pf::err::badFormat},
      {"zero rate", pcmRecord(pf::fourCC("ima4"), 1, 16, 0), sowt44, pf::err::badFormat},
      {"unknown format", pcmRecord(pf::fourCC("zzzz"), 2, 16, 44100), sowt44, pf::err::noCodec},
      {"12-bit twos", pcmRecord(pf::fourCC("twos"), 2, 12, 44100), sowt44, pf::err::badFormat},
      {"8-bit target", pcmRecord(pf::fourCC("twos"), 2, 16, 44100), pcmRecord(pf::fourCC("sowt"), 2, 8, 44100),
       pf::err::badFormat},
      {"QDM2 target of two channels", sowt44, pcmRecord(pf::fourCC("QDM2"), 2, 16, 22050), pf::err::badFormat},
      {"ima4 target of three channels", sowt44, pcmRecord(pf::fourCC("ima4"), 3, 16, 22050), pf::err::badFormat},
      {"ima4 from 8-bit", pcmRecord(pf::fourCC("sowt"), 2, 8, 44100), pcmRecord(pf::fourCC("ima4"), 2, 16, 22050),
       pf::err::badFormat},
  };
  for (const OpenCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Starts as a non-null address that is never used as a converter, so the check for null below
    // proves that a failed open clears the pointer.
    pf::SoundConverter* converter = reinterpret_cast<pf::SoundConverter*>(&converter);
    EXPECT_EQ(pf::openSoundConverter(&c.source, &c.target, &converter), c.result);
    EXPECT_EQ(converter, nullptr);
    // The failure must also be readable afterwards through the sticky error, with the same code.
    EXPECT_EQ(pf::lastMovieToolboxError(), c.result);
  }

  pf::SoundBufferRecord twos = pcmRecord(pf::fourCC("twos"), 2, 16, 44100);
  pf::SoundConverter* converter = nullptr;
  ASSERT_EQ(pf::openSoundConverter(&twos, &sowt44, &converter), 0);
  // A PCM source needs nothing from a wave: -231, which the decoder accepts.
  const uint8_t wave[] = {0, 0, 0, 12, 'f', 'r', 'm', 'a', 't', 'w', 'o', 's', 0, 0, 0, 8, 0, 0, 0, 0};
  const pf::SoundInfoBytes waveBytes{wave, sizeof wave};
  EXPECT_EQ(pf::setSoundConverterInfo(converter, pf::kSoundInfoWave, &waveBytes), pf::err::unknownInfo);
  EXPECT_EQ(pf::setSoundConverterInfo(converter, pf::fourCC("zzzz"), nullptr), pf::err::unknownInfo);
  uint8_t out[64];
  int32_t bytes = 0, frames = 0, flags = 0;
  // Before begin, and with room for less than one frame.
  EXPECT_EQ(pf::fillSoundConverterBuffer(converter, &BlockFeeder::fill, nullptr, out, 64, &bytes, &frames, &flags),
            pf::err::paramErr);
  ASSERT_EQ(pf::beginSoundConversion(converter), 0);
  // With no blocks in it, this feeder reports the end of the input on the first request.
  BlockFeeder feeder({}, twos, pf::kExtendedFlagsDecoder);
  // A stereo 16-bit frame takes 4 bytes, so 3 cannot hold one. The refusal leaves the converter
  // usable, as the next fill succeeds.
  EXPECT_EQ(pf::fillSoundConverterBuffer(converter, &BlockFeeder::fill, &feeder, out, 3, &bytes, &frames, &flags),
            pf::err::paramErr);
  // Input that ends at once: nothing, and the flag clear.
  EXPECT_EQ(pf::fillSoundConverterBuffer(converter, &BlockFeeder::fill, &feeder, out, 64, &bytes, &frames, &flags), 0);
  EXPECT_EQ(bytes, 0);
  EXPECT_EQ(flags, 0);
  EXPECT_EQ(pf::closeSoundConverter(converter), 0);

  // An mp4a whose wave holds no esds cannot be configured.
  pf::SoundBufferRecord mp4a = pcmRecord(pf::fourCC("mp4a"), 2, 16, 44100);
  // Opening works without any AAC configuration; the lack of it shows only when the wave is handed
  // over.
  ASSERT_EQ(pf::openSoundConverter(&mp4a, &sowt44, &converter), 0);
  const uint8_t bareWave[] = {0, 0, 0, 12, 'f', 'r', 'm', 'a', 'm', 'p', '4', 'a', 0, 0, 0, 8, 0, 0, 0, 0};
  const pf::SoundInfoBytes bareWaveBytes{bareWave, sizeof bareWave};
  EXPECT_EQ(pf::setSoundConverterInfo(converter, pf::kSoundInfoWave, &bareWaveBytes), pf::err::badFormat);
  EXPECT_EQ(pf::closeSoundConverter(converter), 0);

  // QDM2 before its wave has no packet geometry.
  pf::SoundBufferRecord qdm2 = pcmRecord(pf::fourCC("QDM2"), 1, 16, 22050);
  // Opening succeeds here too, and both calls that depend on packet sizes are refused. The
  // converter can still be closed normally.
  ASSERT_EQ(pf::openSoundConverter(&qdm2, &sowt44, &converter), 0);
  int32_t output = 0;
  EXPECT_EQ(pf::soundConverterBufferSizes(converter, 4096, nullptr, nullptr, &output), pf::err::badFormat);
  EXPECT_EQ(pf::beginSoundConversion(converter), pf::err::badFormat);
  EXPECT_EQ(pf::closeSoundConverter(converter), 0);

  // The operations' guard: an armed fault answers for the operation.
  {
    // The pair opened below is the one that opened without error earlier, so the code returned can
    // only come from the armed fault. The braces end the life of this object before the layer is
    // stopped.
    pf::faults::ScopedFaults faults;
    pf::faults::armFault(pf::kSelOpenSoundConverter, 1, -108);
    EXPECT_EQ(pf::openSoundConverter(&twos, &sowt44, &converter), -108);
  }
  // The same valid pair now fails because the layer is down, which shows that the state of the
  // layer is checked for an otherwise good call.
  pf::stopClientLayer();
  EXPECT_EQ(pf::openSoundConverter(&twos, &sowt44, &converter), pf::err::notStarted);
  // Started again so that TearDown finds a running layer to stop.
  ASSERT_EQ(pf::startClientLayer(0), 0);
}

}  // namespace
}  // namespace orva::test
