// Our IMA 4:1 encoder against libavcodec's adpcm_ima_qt encoder: the same bytes, packet for
// packet, over signals that drive the quantizer everywhere it goes (silence, a sweep, noise,
// full-scale steps that clip the predictor and pin the step index at both ends), in mono and
// stereo, with the state carried over hundreds of packets.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
}

#include "codecs/ima4/ima4_encoder.h"

namespace {

namespace ima4 = orva::codecs::ima4;

// At 64 frames per packet this makes 19200 samples per channel, about 0.44 s at 44.1 kHz.
constexpr int kPackets = 300;

using Planes = std::vector<std::vector<int16_t>>;

// libavcodec's packets for the planar samples, one per 64 frames.
std::vector<std::vector<uint8_t>> libavcodecPackets(const Planes& planes) {
  std::vector<std::vector<uint8_t>> packets;
  const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_ADPCM_IMA_QT);
  // The empty list makes the packet count assertion in the test fail, so a libavcodec built
  // without this encoder is reported, not skipped.
  if (codec == nullptr) return packets;
  AVCodecContext* context = avcodec_alloc_context3(codec);
  context->sample_rate = 44100;
  av_channel_layout_default(&context->ch_layout, int(planes.size()));
  // Planar samples: each channel has its own data pointer in the frame, which is why the copy
  // below fills one plane per channel.
  context->sample_fmt = AV_SAMPLE_FMT_S16P;
  EXPECT_EQ(avcodec_open2(context, codec, nullptr), 0);
  AVFrame* frame = av_frame_alloc();
  frame->nb_samples = ima4::kFramesPerPacket;
  frame->format = AV_SAMPLE_FMT_S16P;
  frame->sample_rate = 44100;
  av_channel_layout_default(&frame->ch_layout, int(planes.size()));
  EXPECT_EQ(av_frame_get_buffer(frame, 0), 0);
  AVPacket* packet = av_packet_alloc();
  // Whole packets only; a partial packet at the end would be dropped. ourPackets counts the same
  // way, so both lists line up.
  const size_t count = planes[0].size() / ima4::kFramesPerPacket;
  for (size_t p = 0; p < count; ++p) {
    // The encoder may still hold a reference to the frame's buffer from the previous send. This
    // call gives the frame a buffer of its own in that case, so refilling it cannot alter earlier
    // input.
    EXPECT_EQ(av_frame_make_writable(frame), 0);
    for (size_t c = 0; c < planes.size(); ++c)
      std::copy_n(&planes[c][p * ima4::kFramesPerPacket], ima4::kFramesPerPacket,
                  reinterpret_cast<int16_t*>(frame->data[c]));
    EXPECT_EQ(avcodec_send_frame(context, frame), 0);
    // Takes whatever is ready after each frame. The encoder is not flushed at the end, so a packet
    // held back would show up as a wrong count.
    while (avcodec_receive_packet(context, packet) == 0) {
      packets.emplace_back(packet->data, packet->data + packet->size);
      av_packet_unref(packet);
    }
  }
  av_packet_free(&packet);
  av_frame_free(&frame);
  avcodec_free_context(&context);
  return packets;
}

std::vector<std::vector<uint8_t>> ourPackets(const Planes& planes) {
  std::vector<std::vector<uint8_t>> packets;
  // One encoder serves all packets, so its state carries from one to the next as it does in the
  // single libavcodec context.
  ima4::Encoder encoder(int(planes.size()));
  const size_t count = planes[0].size() / ima4::kFramesPerPacket;
  for (size_t p = 0; p < count; ++p) {
    std::vector<const int16_t*> pointers;
    for (const auto& plane : planes) pointers.push_back(&plane[p * ima4::kFramesPerPacket]);
    std::vector<uint8_t> bytes(size_t(ima4::kBytesPerChannelPacket) * planes.size());
    EXPECT_TRUE(encoder.encodePacket(pointers, bytes));
    packets.push_back(std::move(bytes));
  }
  return packets;
}

// Clamps before the cast, because converting an out-of-range double to int16_t is undefined. The
// fraction is cut towards zero.
int16_t clampSample(double value) { return int16_t(std::clamp(value, -32768.0, 32767.0)); }

// A plain function pointer suffices because the lambdas below capture nothing; the generator comes
// in by reference, so successive calls draw successive values.
struct Signal {
  std::string name;
  int16_t (*sample)(size_t index, size_t channel, std::mt19937& random);
};

const Signal kSignals[] = {
    {"silence", [](size_t, size_t, std::mt19937&) -> int16_t { return 0; }},
    {"sweep",
     [](size_t i, size_t c, std::mt19937&) {
       // The phase grows with t squared, so the pitch is 50 + 8000 t hertz: from 50 Hz to about
       // 3.5 kHz over the 19200 samples. Channel 1 runs one radian ahead, which makes the two
       // channels differ.
       const double t = double(i) / 44100;
       return clampSample(20000 * std::sin(2 * std::numbers::pi * (50 + 4000 * t) * t + double(c)));
     }},
    {"noise", [](size_t, size_t,
                 std::mt19937& random) { return int16_t(std::uniform_int_distribution<int>(-32768, 32767)(random)); }},
    {"full-scale steps",
     [](size_t i, size_t c, std::mt19937&) -> int16_t {
       // The sign flips every 37 samples in channel 0 and every 48 in channel 1: samples 0 to 36
       // are -32768, 37 to 73 are 32767. Neither length divides 64, so the edges fall at varying
       // places in the packets.
       return ((i / (37 + 11 * c)) % 2) != 0 ? int16_t(32767) : int16_t(-32768);
     }},
    {"quiet then loud",
     [](size_t i, size_t, std::mt19937& random) {
       // Changes every 2000 samples: 0 to 1999 stay within 3 of zero, 2000 to 3999 reach 30000. As
       // 2000 is not a multiple of 64, the first jump lands inside a packet.
       const int amplitude = (i / 2000) % 2 != 0 ? 30000 : 3;
       return int16_t(std::uniform_int_distribution<int>(-amplitude, amplitude)(random));
     }},
};

TEST(Ima4Encoder, GivesLibavcodecsBytesForEveryPacket) {
  for (const int channels : {1, 2}) {
    for (const Signal& signal : kSignals) {
      SCOPED_TRACE(signal.name + ", " + std::to_string(channels) + " channels");
      // Seeded afresh for each signal and channel count, so a failure repeats with the same
      // samples whichever cases ran before.
      std::mt19937 random(7);
      Planes planes(size_t(channels), std::vector<int16_t>(size_t(kPackets) * ima4::kFramesPerPacket));
      for (size_t i = 0; i < planes[0].size(); ++i)
        for (size_t c = 0; c < planes.size(); ++c) planes[c][i] = signal.sample(i, c, random);
      const auto expected = libavcodecPackets(planes);
      const auto ours = ourPackets(planes);
      // These must be ASSERTs: the loop below indexes both lists by p and would run past the end
      // of a shorter one.
      ASSERT_EQ(expected.size(), size_t(kPackets));
      ASSERT_EQ(ours.size(), expected.size());
      for (size_t p = 0; p < ours.size(); ++p) ASSERT_EQ(ours[p], expected[p]) << "packet " << p;
    }
  }
}

TEST(Ima4Encoder, RefusesChannelCountsAndBuffersItCannotFill) {
  const std::vector<int16_t> samples(ima4::kFramesPerPacket);
  const int16_t* one[] = {samples.data()};
  const int16_t* three[] = {samples.data(), samples.data(), samples.data()};
  // The 0xAB fill reveals any write by a refused call; the buffer is large enough for three
  // channels, so size is not what fails the first case.
  std::vector<uint8_t> out(3 * ima4::kBytesPerChannelPacket, 0xAB);
  EXPECT_FALSE(ima4::Encoder(3).encodePacket(three, out));
  // Two channels but one sample pointer; the next case is one byte short of a mono packet.
  EXPECT_FALSE(ima4::Encoder(2).encodePacket(one, out));
  EXPECT_FALSE(ima4::Encoder(1).encodePacket(one, std::span(out).first(ima4::kBytesPerChannelPacket - 1)));
  EXPECT_EQ(out, std::vector<uint8_t>(out.size(), 0xAB));
  // The same mono input succeeds with the full buffer, which also shows that a buffer larger than
  // needed is accepted.
  EXPECT_TRUE(ima4::Encoder(1).encodePacket(one, out));
}

}  // namespace
