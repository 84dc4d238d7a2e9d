// Round-trip quality of the QDM2 encoder through libavcodec's decoder at every preset, with the
// sub-band path alone and with tones, and its encoding speed on one core. Prints a table.
//   qdm2_quality [--quick]
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "qdm2_roundtrip.h"

namespace {

using namespace orva::qdm2test;
namespace qdm2 = orva::codecs::qdm2;

constexpr double kTwoPi = 2.0 * std::numbers::pi;

// Rounds to the nearest integer and saturates: 40000.0 becomes 32767. The clamp has to come before
// the cast, because a larger value does not fit in int16_t and would turn into a loud click.
std::vector<int16_t> toPcm(const std::vector<double>& x) {
  std::vector<int16_t> out(x.size());
  for (size_t i = 0; i < x.size(); ++i) out[i] = static_cast<int16_t>(std::lround(std::clamp(x[i], -32768.0, 32767.0)));
  return out;
}

std::vector<int16_t> tone1k(uint32_t rate, size_t n) { return sine(1000.0, 10000.0, rate, n); }

// The amplitudes add up to at most 12000, so toPcm never clips the chord.
std::vector<int16_t> chord(uint32_t rate, size_t n) {
  std::vector<double> x(n);
  for (size_t i = 0; i < n; ++i) {
    const double t = static_cast<double>(i) / rate;
    x[i] = 7000.0 * std::sin(kTwoPi * 523.25 * t) + 5000.0 * std::sin(kTwoPi * 659.26 * t + 1.0);
  }
  return toPcm(x);
}

std::vector<int16_t> vibrato(uint32_t rate, size_t n) {
  std::vector<double> x(n);
  double phase = 0.0;
  for (size_t i = 0; i < n; ++i) {
    const double t = static_cast<double>(i) / rate;
    const double f0 = 220.0 * (1.0 + 0.01 * std::sin(kTwoPi * 5.0 * t));
    // The phase is summed sample by sample because f0 moves between 217.8 and 222.2 Hz. Computing
    // sin(kTwoPi * f0 * t) directly would make the pitch swing grow with t. The harmonics below
    // multiply this one phase, which keeps them locked together.
    phase += kTwoPi * f0 / rate;
    double v = 0.0;
    for (int h = 1; h <= 8; ++h)
      if (h * f0 < 0.45 * rate) v += std::sin(h * phase) / h;
    x[i] = 6000.0 * v;
  }
  return toPcm(x);
}

// The fixed seed makes the noise repeat from run to run, so scores stay comparable.
std::vector<int16_t> speechBursts(uint32_t rate, size_t n) {
  std::mt19937 rng(3);
  std::normal_distribution<double> g(0.0, 1.0);
  std::vector<double> x(n);
  double a = 0.0, b = 0.0;
  for (size_t i = 0; i < n; ++i) {
    const double t = static_cast<double>(i) / rate;
    // Syllables at 4 per second with pauses, noise shaped towards the low formant region.
    const double syllable = std::max(0.0, std::sin(kTwoPi * 4.0 * t)) * (std::fmod(t, 1.5) < 1.0 ? 1.0 : 0.0);
    // Two one-pole low-pass filters in series, each moving 30% of the way to its input per sample.
    // They also run through the pauses, so the noise does not restart at each syllable.
    a += 0.3 * (g(rng) - a);
    b += 0.3 * (a - b);
    x[i] = 12000.0 * syllable * (b + 0.3 * std::sin(kTwoPi * 150.0 * t));
  }
  return toPcm(x);
}

std::vector<int16_t> chirp(uint32_t rate, size_t n) {
  std::vector<double> x(n);
  const double f1 = 100.0, f2 = 0.45 * rate, T = static_cast<double>(n) / rate;
  const double k = std::log(f2 / f1);
  for (size_t i = 0; i < n; ++i) {
    const double t = static_cast<double>(i) / rate;
    // The phase is the integral of the frequency f1 * exp(t / T * k), which rises from f1 at t = 0
    // to f2 at t = T. At 44100 Hz that is 100 to 19845 Hz. Subtracting 1 starts the phase at zero.
    x[i] = 8000.0 * std::sin(kTwoPi * f1 * T / k * (std::exp(t / T * k) - 1.0));
  }
  return toPcm(x);
}

std::vector<int16_t> musicMix(uint32_t rate, size_t n) {
  std::mt19937 rng(4);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  std::vector<double> x(n);
  const double notes[] = {261.63, 329.63, 392.0, 523.25};
  for (size_t i = 0; i < n; ++i) {
    const double t = static_cast<double>(i) / rate;
    // Seconds since the last beat, from 0 up to 0.5. By the end of a beat the bass has decayed to
    // exp(-3), about 5%. The levels of all parts sum to at most 16000, so the mix does not clip.
    const double beat = std::fmod(t, 0.5);
    double v = 0.0;
    for (int k = 0; k < 4; ++k) v += 2000.0 * std::sin(kTwoPi * notes[k] * t) * (0.6 + 0.4 * std::sin(kTwoPi * 0.5 * t + k));
    v += 5000.0 * std::sin(kTwoPi * 65.4 * t) * std::exp(-beat * 6.0);  // bass on the beat
    v += 3000.0 * u(rng) * std::exp(-std::fmod(t + 0.25, 0.5) * 40.0);  // hi-hat between beats
    x[i] = v;
  }
  return toPcm(x);
}

struct Signal {
  const char* name;
  std::vector<int16_t> (*make)(uint32_t, size_t);
};

const Signal kSignals[] = {{"1 kHz tone", tone1k}, {"two-tone chord", chord},  {"harmonic+vibrato", vibrato},
                           {"speech-like", speechBursts}, {"log chirp", chirp}, {"music-like mix", musicMix}};

struct Score {
  double snr = 0.0;
  double lsd = 0.0;
  bool clean = false;
};

// Runs one round trip, then measures it over a range that leaves out both ends of the signal.
Score score(const Preset& p, const std::vector<int16_t>& input, bool tones) {
  Score s;
  const RoundTrip rt = roundTrip(configurationFor(p), input, tones);
  s.clean = rt.allDecoded && rt.messages.empty();
  // This second encoder encodes nothing and is only asked for its delay. It needs the same
  // configuration and tones setting as the round trip, or the delay might not match the decoded
  // sound.
  qdm2::Encoder e;
  e.open(configurationFor(p));
  e.setTonesEnabled(tones);
  const int delay = e.delaySamples();
  // With 88200 samples and a delay of 1000 this compares 4096 up to 85152. The input must be
  // longer than 2048 plus the delay, since the subtraction is unsigned and would wrap.
  const size_t from = 2 * 2048, to = input.size() - 2048 - static_cast<size_t>(delay);
  s.snr = snrDb(input, rt.decoded, delay, from, to);
  s.lsd = logSpectralDistanceDb(input, rt.decoded, delay, from, to);
  return s;
}

// Encoding only, on this thread: seconds of audio encoded per second of wall time.
double timesRealTime(const Preset& p, bool tones, double seconds) {
  // Rounded down to whole packets so that the last subspan stays inside the input: 5 s at 44100 Hz
  // gives 107 packets, 219136 samples.
  const size_t n = static_cast<size_t>(seconds * p.sampleRate) / 2048 * 2048;
  const auto input = musicMix(p.sampleRate, n);
  qdm2::Encoder e;
  e.open(configurationFor(p));
  e.setTonesEnabled(tones);
  std::vector<uint8_t> packet(e.packetBytes());
  uint64_t sink = 0;
  const auto start = std::chrono::steady_clock::now();
  for (size_t at = 0; at < n; at += 2048) {
    e.encodePacket(std::span<const int16_t>(input).subspan(at, 2048), packet);
    // Using a byte of each packet, with the test of sink after the loop, keeps the encoder's
    // output observable so the work cannot be optimised away.
    sink += packet[packet.size() / 2];
  }
  const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (sink == 0xFFFFFFFFFFFFull) std::printf(" ");
  return (static_cast<double>(n) / p.sampleRate) / elapsed;
}

}  // namespace

int main(int argc, char** argv) {
  const bool quick = argc > 1 && std::strcmp(argv[1], "--quick") == 0;
  const double seconds = quick ? 2.0 : 6.0;
  std::printf("QDM2 encoder round trip through libavcodec qdm2 (SNR dB delay-aligned / LSD dB), %.0f s per signal\n", seconds);
  std::printf("%-16s %-9s | %-15s | %-15s\n", "signal", "preset", "sub-band only", "with tones");
  bool allClean = true;
  for (const Signal& sig : kSignals)
    for (const Preset& p : presets()) {
      // Made once per signal and preset, so both columns score identical samples.
      const auto input = sig.make(p.sampleRate, static_cast<size_t>(seconds * p.sampleRate));
      const Score a = score(p, input, false);
      const Score b = score(p, input, true);
      allClean = allClean && a.clean && b.clean;
      std::printf("%-16s %5.2f/%-3u | %6.2f / %5.2f%s | %6.2f / %5.2f%s\n", sig.name, p.sampleRate / 1000.0, p.bitRate / 1000,
                  a.snr, a.lsd, a.clean ? " " : "!", b.snr, b.lsd, b.clean ? " " : "!");
    }
  std::printf("\nencoding speed, music-like mix, one thread (times real time)\n");
  for (const Preset& p : presets())
    std::printf("%5.2f kHz %2u kbit/s: sub-band only %7.1fx, with tones %7.1fx\n", p.sampleRate / 1000.0, p.bitRate / 1000,
                timesRealTime(p, false, quick ? 5.0 : 30.0), timesRealTime(p, true, quick ? 5.0 : 30.0));
  if (!allClean) std::printf("\n! = the decoder refused a packet or logged a warning\n");
  // The exit status depends only on clean decoding; low SNR, high LSD or slow encoding does not
  // fail the run.
  return allClean ? 0 : 1;
}
