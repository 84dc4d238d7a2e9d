// The QDM2 encoder judged by libavcodec's decoder, the format's only decoder at hand: packets it
// takes without a word, at the right length, level and fidelity, for every preset and for
// hostile input.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>

#include "counting_operator_new.h"
#include "qdm2_roundtrip.h"

namespace {

using namespace orva::qdm2test;
namespace qdm2 = orva::codecs::qdm2;

constexpr size_t kPacket = 2048;

std::string presetName(const Preset& p) {
  return std::to_string(p.sampleRate) + "Hz_" + std::to_string(p.bitRate / 1000) + "k";
}

std::string joined(const std::vector<std::string>& lines) {
  std::string s;
  for (const auto& l : lines) s += l;
  return s;
}

// The decoder gives one packet of samples per packet, from the first: as long as the input
// rounded up to whole packets, which covers the input plus the delay only when a packet of
// silence follows.
void expectCleanAndWhole(const RoundTrip& rt, size_t inputSamples) {
  EXPECT_TRUE(rt.allPacketsRightSize);
  EXPECT_TRUE(rt.allDecoded);
  // A message fails the test even when the packet was decoded; joined puts the texts into the
  // failure output.
  EXPECT_TRUE(rt.messages.empty()) << joined(rt.messages);
  const size_t packets = (inputSamples + kPacket - 1) / kPacket;
  EXPECT_EQ(rt.decoded.size(), packets * kPacket);
}

// The share of a stretch's energy (4096 samples from `from`, Hann-windowed) that lies within
// bandwidth of hertz: where a tone's phase is not kept, its energy must still be at its pitch.
double energyShareNear(const std::vector<int16_t>& x, size_t from, uint32_t rate, double hertz, double bandwidth) {
  constexpr size_t kWindow = 4096;
  if (x.size() < from + kWindow) return 0.0;
  double total = 0.0, near = 0.0;
  for (size_t bin = 1; bin < kWindow / 2; ++bin) {
    double re = 0.0, im = 0.0;
    for (size_t i = 0; i < kWindow; ++i) {
      const double w = 0.5 - 0.5 * std::cos(2 * M_PI * double(i) / kWindow);
      const double phase = 2 * M_PI * double(bin) * double(i) / kWindow;
      re += w * x[from + i] * std::cos(phase);
      im -= w * x[from + i] * std::sin(phase);
    }
    const double power = re * re + im * im;
    total += power;
    if (std::fabs(double(bin) * rate / kWindow - hertz) <= bandwidth) near += power;
  }
  return total > 0 ? near / total : 0.0;
}

// Delay-aligned SNR floors for a steady 1 kHz tone at -10 dBFS, with the sub-band path alone and
// with tones. They hold the tone's level and phase as coded: measured, they are 20.0 dB (16 kHz)
// and 15.0 dB (22.05 kHz) for the sub-band path and 12.6 to 27.5 dB with tones; each floor lies
// 1.5 to 3 dB lower, room for libavcodec's float rounding on another machine. At 10 kbit/s the
// sub-band path alone keeps the tone's band energy but not its phase (1.2 dB): no SNR floor
// there (NaN); the energy at the tone's pitch, checked for every row, is what holds it.
struct ToneCase {
  Preset preset;
  double subBandSnrFloorDb;
  double tonesSnrFloorDb;
};

// GoogleTest finds this by name and prints the preset on failure in place of the raw bytes of
// ToneCase.
void PrintTo(const ToneCase& c, std::ostream* os) { *os << presetName(c.preset); }

class SteadyTone : public ::testing::TestWithParam<ToneCase> {};

TEST_P(SteadyTone, DecodesCleanlyAtLevelAndAboveSnrFloor) {
  const ToneCase c = GetParam();
  const auto cfg = configurationFor(c.preset);
  const size_t n = kPacket * 12;
  const auto input = sine(1000.0, 10000.0, c.preset.sampleRate, n);
  for (bool tones : {false, true}) {
    SCOPED_TRACE(tones ? "with tones" : "sub-band path alone");
    const RoundTrip rt = roundTrip(cfg, input, tones);
    expectCleanAndWhole(rt, n);
    qdm2::Encoder e;
    ASSERT_TRUE(e.open(cfg));
    e.setTonesEnabled(tones);
    const int delay = e.delaySamples();
    const size_t from = 3 * kPacket, to = n - kPacket - static_cast<size_t>(delay);
    const double inLevel = rms(input, from, to);
    const double outLevel = rms(rt.decoded, from + static_cast<size_t>(delay), to + static_cast<size_t>(delay));
    EXPECT_NEAR(20.0 * std::log10(outLevel / inLevel), 0.0, 1.5);
    const double floor = tones ? c.tonesSnrFloorDb : c.subBandSnrFloorDb;
    if (!std::isnan(floor)) {
      EXPECT_GE(snrDb(input, rt.decoded, delay, from, to), floor);
    }
    // A tone coded into another band, or noise in its place, puts most of its energy elsewhere.
    EXPECT_GE(energyShareNear(rt.decoded, from + static_cast<size_t>(delay), c.preset.sampleRate, 1000.0, 250.0), 0.75);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Presets, SteadyTone,
    ::testing::Values(ToneCase{{16000, 10000, 160}, NAN, 12.0}, ToneCase{{16000, 12000, 192}, 18.5, 24.5},
                      ToneCase{{16000, 16000, 256}, 18.5, 25.0}, ToneCase{{22050, 20000, 232}, 13.5, 25.0},
                      ToneCase{{22050, 24000, 278}, 13.5, 25.0}, ToneCase{{22050, 32000, 370}, 13.5, 25.0},
                      ToneCase{{22050, 40000, 464}, 13.5, 25.0}, ToneCase{{22050, 48000, 556}, 13.5, 25.0}),
    [](const ::testing::TestParamInfo<ToneCase>& i) { return presetName(i.param.preset); });

// Sinusoids halfway between tone grid positions take a pair of tones each, whose levels and
// phases are chosen together so that their rounding errors partly cancel. Measured SNR of this
// chord of six such partials: 13.6 dB (16 kHz, 16 kbit/s) and 19.3 dB (22.05 kHz, 32 kbit/s);
// rounding each tone on its own gives 11.5 and 16.4. The floors lie 1 dB under the measure.
TEST(Qdm2Tones, PartialsBetweenGridPositionsKeepTheirWaveform) {
  struct Case {
    Preset preset;
    double snrFloorDb;
  };
  for (const Case& c : {Case{{16000, 16000, 256}, 12.6}, Case{{22050, 32000, 370}, 18.3}}) {
    SCOPED_TRACE(presetName(c.preset));
    const size_t n = kPacket * 16;
    std::vector<int16_t> input(n);
    const int positions[] = {203, 331, 467, 590, 745, 902};
    for (size_t i = 0; i < n; ++i) {
      double v = 0.0;
      for (int k = 0; k < 6; ++k)
        v += 2500.0 * std::cos(2.0 * std::numbers::pi * (positions[k] + 1.0) / 4096.0 * static_cast<double>(i) + k);
      input[i] = static_cast<int16_t>(std::lround(v));
    }
    const RoundTrip rt = roundTrip(configurationFor(c.preset), input, true);
    expectCleanAndWhole(rt, n);
    const int delay = static_cast<int>(encoderDelay(configurationFor(c.preset)));
    const double snr = snrDb(input, rt.decoded, delay, 3 * kPacket, n - kPacket - static_cast<size_t>(delay));
    EXPECT_GE(snr, c.snrFloorDb);
  }
}

// The delay the encoder reports is where the decoder's output best matches the input, found on a
// signal with no period (noise low-passed into the coded bands).
TEST(Qdm2Delay, ReportedDelayIsWhereOutputMatchesInput) {
  for (const Preset& p : {presets()[2], presets()[7]}) {
    SCOPED_TRACE(presetName(p));
    const auto cfg = configurationFor(p);
    // The fixed seed repeats the same signal on each run, so a failure can be reproduced.
    std::mt19937 rng(7);
    std::normal_distribution<double> g(0.0, 3000.0);
    std::vector<int16_t> input(kPacket * 8);
    double a = 0.0, b = 0.0;
    for (auto& s : input) {
      // Two smoothing stages in series, each moving a fifth of the way to its input per sample,
      // take the high frequencies out of the noise. A sine would match equally well one period
      // later; this signal has a single best lag.
      a += 0.2 * (g(rng) - a);
      b += 0.2 * (a - b);
      // The smoothed and doubled noise has a standard deviation of roughly 1400, far inside the
      // 16-bit range, so no clamp is used.
      s = static_cast<int16_t>(std::lround(b * 2.0));
    }
    for (bool tones : {false, true}) {
      qdm2::Encoder e;
      ASSERT_TRUE(e.open(cfg));
      e.setTonesEnabled(tones);
      const RoundTrip rt = roundTrip(cfg, input, tones);
      expectCleanAndWhole(rt, input.size());
      // The match runs over input samples 4096 to 10240. Even shifted by 4696 samples the window
      // ends at 14936, inside the 16384 that were decoded.
      const int lag = bestLag(input, rt.decoded, 2 * kPacket, 5 * kPacket, 2 * static_cast<int>(kPacket) + 600);
      EXPECT_NEAR(lag, e.delaySamples(), 1) << (tones ? "with tones" : "sub-band path alone");
    }
  }
}

// Input built to stress every part: the decoder must take every packet silently whatever comes
// in, and nothing may come out much louder than what went in.
struct HostileCase {
  // make takes the sample rate so that signals with a pitch can be built per preset; the others
  // ignore it.
  const char* name;
  std::vector<int16_t> (*make)(uint32_t rate);
};

std::vector<int16_t> silence(uint32_t) { return std::vector<int16_t>(kPacket * 5, 0); }
std::vector<int16_t> fullScaleSquare(uint32_t rate) {
  std::vector<int16_t> x(kPacket * 5);
  // The integer division counts half periods of 440 Hz. At 16000 Hz, samples 0 to 18 give 0 and
  // sample 19 gives 19 * 880 / 16000 = 1, where the level flips from one extreme to the other.
  for (size_t i = 0; i < x.size(); ++i) x[i] = ((i * 2 * 440 / rate) % 2) ? int16_t{-32768} : int16_t{32767};
  return x;
}
std::vector<int16_t> whiteNoise(uint32_t) {
  std::mt19937 rng(1);
  std::normal_distribution<double> g(0.0, 8000.0);
  std::vector<int16_t> x(kPacket * 5);
  // With a deviation of 8000 some values pass the 16-bit limits, and converting such a double to
  // int16_t would be undefined, hence the clamp first.
  for (auto& s : x) s = static_cast<int16_t>(std::clamp(g(rng), -32768.0, 32767.0));
  return x;
}
std::vector<int16_t> clicks(uint32_t) {
  std::vector<int16_t> x(kPacket * 5, 0);
  // Single full-scale samples of alternating sign, the first negative. The spacing of 997 does not
  // divide the packet length, so clicks fall at shifting places: sample 100 of the first packet,
  // then 1097, then sample 46 of the second.
  for (size_t i = 100; i < x.size(); i += 997) x[i] = (i / 997) % 2 ? int16_t{32767} : int16_t{-32768};
  return x;
}
std::vector<int16_t> uniformRandom(uint32_t) {
  std::mt19937 rng(2);
  std::vector<int16_t> x(kPacket * 5);
  // The low 16 bits less 32768 cover the whole range from -32768 to 32767, and the standard fixes
  // mt19937's output, so the signal is the same with each library.
  for (auto& s : x) s = static_cast<int16_t>(static_cast<int>(rng() & 0xffff) - 32768);
  return x;
}
std::vector<int16_t> nyquist(uint32_t) {
  std::vector<int16_t> x(kPacket * 5);
  // Flipping sign on each sample is a full-scale tone at half the sample rate, the highest
  // frequency the input can hold.
  for (size_t i = 0; i < x.size(); ++i) x[i] = i % 2 ? int16_t{-32768} : int16_t{32767};
  return x;
}
std::vector<int16_t> burstAfterSilence(uint32_t rate) {
  auto x = std::vector<int16_t>(kPacket * 5, 0);
  const auto tone = sine(3000.0, 30000.0, rate, 3000);
  // The burst fills samples 4596 to 7595, so it starts inside the third packet and stops inside
  // the fourth, with silence on both sides.
  std::copy(tone.begin(), tone.end(), x.begin() + kPacket * 2 + 500);
  return x;
}

const HostileCase kHostile[] = {{"silence", silence},
                                {"full_scale_square", fullScaleSquare},
                                {"white_noise", whiteNoise},
                                {"clicks", clicks},
                                {"uniform_random", uniformRandom},
                                {"nyquist", nyquist},
                                {"burst_after_silence", burstAfterSilence}};

TEST(Qdm2Hostile, EveryPresetDecodesSilentlyAndNoLouderThanInput) {
  for (const Preset& p : presets())
    for (const HostileCase& h : kHostile)
      for (bool tones : {false, true}) {
        SCOPED_TRACE(presetName(p) + " " + h.name + (tones ? " with tones" : ""));
        const auto input = h.make(p.sampleRate);
        const RoundTrip rt = roundTrip(configurationFor(p), input, tones);
        expectCleanAndWhole(rt, input.size());
        double peakIn = 0.0;
        // The peak serves to tell digital silence from other input. Going to double before fabs
        // keeps -32768 exact.
        for (int16_t s : input) peakIn = std::max(peakIn, std::fabs(double{1.0} * s));
        const double inLevel = rms(input, 0, input.size());
        const double outLevel = rms(rt.decoded, 0, rt.decoded.size());
        if (peakIn == 0.0) {
          // Silence is held to exact zeros, not a level. ASSERT leaves the test at the first wrong
          // sample, which avoids thousands of repeated failures.
          for (int16_t s : rt.decoded) ASSERT_EQ(s, 0) << "silence must decode to silence";
        } else {
          // Levels are taken over the whole signals without aligning the delay, so the limit is
          // loose: twice the input, about 6 dB, plus one step for very quiet input.
          EXPECT_LE(outLevel, 2.0 * inLevel + 1.0);
        }
      }
}

// A mix of notes, a decaying bass and noise bursts: no packet's output may be much louder than
// the input it stands for (a band left far too loud in one packet once was).
TEST(Qdm2Level, NoPacketOfAMusicLikeMixIsMuchLouderThanItsInput) {
  for (const Preset& p : presets()) {
    std::mt19937 rng(4);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    std::vector<int16_t> input(kPacket * 16);
    const double notes[] = {261.63, 329.63, 392.0, 523.25};
    for (size_t i = 0; i < input.size(); ++i) {
      const double t = static_cast<double>(i) / p.sampleRate;
      double v = 5000.0 * std::sin(2.0 * std::numbers::pi * 65.4 * t) * std::exp(-std::fmod(t, 0.5) * 6.0) +
                 3000.0 * u(rng) * std::exp(-std::fmod(t + 0.25, 0.5) * 40.0);
      for (int k = 0; k < 4; ++k)
        v +=
            2000.0 * std::sin(2.0 * std::numbers::pi * notes[k] * t) * (0.6 + 0.4 * std::sin(std::numbers::pi * t + k));
      input[i] = static_cast<int16_t>(std::lround(v));
    }
    for (bool tones : {false, true}) {
      SCOPED_TRACE(presetName(p) + (tones ? " with tones" : ""));
      const RoundTrip rt = roundTrip(configurationFor(p), input, tones);
      expectCleanAndWhole(rt, input.size());
      qdm2::Encoder e;
      ASSERT_TRUE(e.open(configurationFor(p)));
      e.setTonesEnabled(tones);
      const size_t delay = static_cast<size_t>(e.delaySamples());
      for (size_t at = 2 * kPacket; at + kPacket + delay <= input.size(); at += kPacket) {
        const double in = rms(input, at, at + kPacket);
        const double out = rms(rt.decoded, at + delay, at + delay + kPacket);
        EXPECT_LE(out, 1.5 * in + 50.0) << "packet at input sample " << at;
      }
    }
  }
}

// Broadband noise is mostly noise substitution above the coded bands: its level must still come
// through.
TEST(Qdm2Level, WhiteNoiseKeepsItsLevel) {
  std::mt19937 rng(1);
  std::normal_distribution<double> g(0.0, 4000.0);
  std::vector<int16_t> input(kPacket * 10);
  for (auto& s : input) s = static_cast<int16_t>(std::clamp(g(rng), -32768.0, 32767.0));
  for (const Preset& p : presets())
    for (bool tones : {false, true}) {
      SCOPED_TRACE(presetName(p) + (tones ? " with tones" : ""));
      const RoundTrip rt = roundTrip(configurationFor(p), input, tones);
      expectCleanAndWhole(rt, input.size());
      const size_t delay = encoderDelay(configurationFor(p));
      // Ending at packet 8 of 10 leaves room for a delay of up to 4096 samples in the output
      // window.
      const double in = rms(input, 2 * kPacket, 8 * kPacket);
      const double out = rms(rt.decoded, 2 * kPacket + delay, 8 * kPacket + delay);
      // Levels are compared, not waveforms: substituted noise does not follow the input sample by
      // sample, so an SNR would say nothing here.
      EXPECT_NEAR(20.0 * std::log10(out / in), 0.0, 1.5);
    }
}

// Above 56 kbit/s the decoder moves finer coding methods up the bands (its coding-method tables 1
// to 4): every method then appears in bands the presets never use it in.
TEST(Qdm2Encoder, HigherBitRatesUseTheOtherCodingMethodTablesCleanly) {
  std::mt19937 rng(5);
  std::normal_distribution<double> g(0.0, 4000.0);
  std::vector<int16_t> noise(kPacket * 8);
  for (auto& s : noise) s = static_cast<int16_t>(std::clamp(g(rng), -32768.0, 32767.0));
  for (uint32_t bitRate : {64000u, 96000u, 128000u, 160000u}) {
    const Preset p{22050, bitRate, qdm2::packetSizeFor(22050, bitRate, 2048)};
    SCOPED_TRACE(presetName(p));
    const auto tone = sine(1000.0, 10000.0, p.sampleRate, kPacket * 8);
    const RoundTrip t = roundTrip(configurationFor(p), tone, true);
    expectCleanAndWhole(t, tone.size());
    const size_t delay = encoderDelay(configurationFor(p));
    EXPECT_GE(snrDb(tone, t.decoded, static_cast<int>(delay), 2 * kPacket, 6 * kPacket), 25.0);
    const RoundTrip n = roundTrip(configurationFor(p), noise, true);
    expectCleanAndWhole(n, noise.size());
    EXPECT_NEAR(20.0 * std::log10(rms(n.decoded, 2 * kPacket + delay, 6 * kPacket + delay) /
                                  rms(noise, 2 * kPacket, 6 * kPacket)),
                0.0, 1.5);
  }
}

TEST(Qdm2Configuration, AtomsRoundTripAndBadOnesAreRefused) {
  for (const Preset& p : presets()) {
    const auto cfg = configurationFor(p);
    EXPECT_EQ(qdm2::packetSizeFor(p.sampleRate, p.bitRate, 2048), p.packetSize);
    const auto atoms = qdm2::configurationAtoms(cfg);
    qdm2::Configuration back;
    ASSERT_TRUE(qdm2::parseConfiguration(atoms, back));
    EXPECT_EQ(back.channels, 1u);
    EXPECT_EQ(back.sampleRate, p.sampleRate);
    EXPECT_EQ(back.bitRate, p.bitRate);
    EXPECT_EQ(back.samplesPerPacket, 2048u);
    EXPECT_EQ(back.frameSize, 128u);
    EXPECT_EQ(back.packetSize, p.packetSize);
    // Found after leading bytes too, as the decoder scans for it.
    std::vector<uint8_t> prefixed(20 + atoms.size(), 0x33);
    std::copy(atoms.begin(), atoms.end(), prefixed.begin() + 20);
    EXPECT_TRUE(qdm2::parseConfiguration(prefixed, back));
  }
  const auto good = qdm2::configurationAtoms(configurationFor(presets()[0]));
  qdm2::Configuration out;
  struct Bad {
    const char* why;
    size_t offset;
    uint8_t value;
    size_t keep;
  };
  const Bad bad[] = {{"no frma", 4, 'x', 56},       {"not QDM2", 11, 'C', 56},
                     {"not QDCA", 16, 'X', 56},     {"QDCA with nothing after it", 0, 12, 48},
                     {"three channels", 27, 3, 56}, {"frame size 100", 43, 100, 56},
                     {"packet size 1", 47, 1, 56}};
  for (const Bad& b : bad) {
    std::vector<uint8_t> v(good.begin(), good.begin() + static_cast<long>(b.keep));
    if (b.offset != 0) v[b.offset] = b.value;
    if (b.offset == 47) v[46] = 0, v[45] = 0, v[44] = 0;
    EXPECT_FALSE(qdm2::parseConfiguration(v, out)) << b.why;
  }
}

TEST(Qdm2Encoder, RefusesWhatItCannotEncodeAndWritesNothingThen) {
  auto base = configurationFor(presets()[3]);
  struct Case {
    const char* why;
    void (*change)(qdm2::Configuration&);
  };
  const Case refused[] = {
      {"stereo", [](qdm2::Configuration& c) { c.channels = 2; }},
      {"1024 samples per packet", [](qdm2::Configuration& c) { c.samplesPerPacket = 1024, c.frameSize = 64; }},
      {"frame size 256", [](qdm2::Configuration& c) { c.frameSize = 256; }},
      {"8 kbit/s", [](qdm2::Configuration& c) { c.bitRate = 8000; }},
      {"packets too small for the envelope", [](qdm2::Configuration& c) { c.packetSize = 40; }}};
  for (const Case& c : refused) {
    auto cfg = base;
    c.change(cfg);
    qdm2::Encoder e;
    EXPECT_FALSE(e.open(cfg)) << c.why;
    std::vector<uint8_t> packet(600, 0x5A);
    EXPECT_FALSE(e.encodePacket(std::vector<int16_t>(2048, 0), packet)) << c.why;
    EXPECT_EQ(packet[0], 0x5A) << c.why;
  }
  qdm2::Encoder e;
  ASSERT_TRUE(e.open(base));
  std::vector<uint8_t> small(e.packetBytes() - 1, 0x5A);
  EXPECT_FALSE(e.encodePacket(std::vector<int16_t>(2048, 0), small));
  EXPECT_EQ(small[0], 0x5A);
}

TEST(Qdm2Encoder, AllocatesNothingPerPacket) {
  for (bool tones : {false, true}) {
    qdm2::Encoder e;
    ASSERT_TRUE(e.open(configurationFor(presets()[7])));
    e.setTonesEnabled(tones);
    const auto input = sine(440.0, 12000.0, 22050, kPacket * 4);
    std::vector<uint8_t> packet(e.packetBytes());
    e.encodePacket(std::span<const int16_t>(input).first(kPacket), packet);
    orva::test::AllocationCounter counter;
    for (size_t at = kPacket; at < input.size(); at += kPacket)
      e.encodePacket(std::span<const int16_t>(input).subspan(at, kPacket), packet);
    EXPECT_EQ(counter.stop(), 0) << (tones ? "with tones" : "sub-band path alone");
  }
}

}  // namespace
