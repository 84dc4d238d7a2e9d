// Round-trip quality of the QDM2 encoder through libavcodec's decoder at every preset, with the
// sub-band path alone and with tones, and its encoding speed on one core; then what a listener
// hears of speech and tonal music against the ffmpeg tool's AAC at the same rate and bit rate
// (intelligibility and noise-to-mask ratio) and how many bytes of each packet carry data.
//   qdm2_quality [--quick] [--listener]
#include <unistd.h>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "listener_measures.h"
#include "qdm2_roundtrip.h"

namespace {

using namespace orva::qdm2test;
namespace qdm2 = orva::codecs::qdm2;

constexpr double kTwoPi = 2.0 * std::numbers::pi;

// Clamping comes before rounding, so the cast to int16_t cannot wrap: 40000.0 becomes 32767, not a
// negative sample.
std::vector<int16_t> toPcm(const std::vector<double>& x) {
  std::vector<int16_t> out(x.size());
  for (size_t i = 0; i < x.size(); ++i) out[i] = static_cast<int16_t>(std::lround(std::clamp(x[i], -32768.0, 32767.0)));
  return out;
}

std::vector<int16_t> tone1k(uint32_t rate, size_t n) { return sine(1000.0, 10000.0, rate, n); }

// The amplitudes sum to 12000, so the chord stays clear of the clamp in toPcm.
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
    // The phase is accumulated because f0 changes with every sample; sin(2 pi f0 t) with a varying
    // f0 would swing further off pitch as t grows. The harmonics use h * phase, so they stay
    // locked to the fundamental.
    phase += kTwoPi * f0 / rate;
    double v = 0.0;
    for (int h = 1; h <= 8; ++h)
      if (h * f0 < 0.45 * rate) v += std::sin(h * phase) / h;
    x[i] = 6000.0 * v;
  }
  return toPcm(x);
}

// The fixed seed gives the same noise on every call, so the runs with and without tones are scored
// on the same input.
std::vector<int16_t> speechBursts(uint32_t rate, size_t n) {
  std::mt19937 rng(3);
  std::normal_distribution<double> g(0.0, 1.0);
  std::vector<double> x(n);
  double a = 0.0, b = 0.0;
  for (size_t i = 0; i < n; ++i) {
    const double t = static_cast<double>(i) / rate;
    // Syllables at 4 per second with pauses, noise shaped towards the low formant region.
    const double syllable = std::max(0.0, std::sin(kTwoPi * 4.0 * t)) * (std::fmod(t, 1.5) < 1.0 ? 1.0 : 0.0);
    // Two one-pole low-passes in series: a follows the white noise and b follows the a just
    // updated. Swapping the two lines would delay b by one sample.
    a += 0.3 * (g(rng) - a);
    b += 0.3 * (a - b);
    x[i] = 12000.0 * syllable * (b + 0.3 * std::sin(kTwoPi * 150.0 * t));
  }
  return toPcm(x);
}

// Exponential sweep from 100 Hz to 0.45 of the rate. The phase is the integral of f1 * exp(k t /
// T), so the frequency is f1 at t = 0, f2 at t = T and their geometric mean halfway: at 44100 Hz,
// sqrt(100 * 19845), about 1409 Hz.
std::vector<int16_t> chirp(uint32_t rate, size_t n) {
  std::vector<double> x(n);
  const double f1 = 100.0, f2 = 0.45 * rate, T = static_cast<double>(n) / rate;
  const double k = std::log(f2 / f1);
  for (size_t i = 0; i < n; ++i) {
    const double t = static_cast<double>(i) / rate;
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
    const double beat = std::fmod(t, 0.5);
    double v = 0.0;
    for (int k = 0; k < 4; ++k)
      v += 2000.0 * std::sin(kTwoPi * notes[k] * t) * (0.6 + 0.4 * std::sin(kTwoPi * 0.5 * t + k));
    // The exponent restarts every half second; by the end of a beat the bass has fallen to
    // exp(-3), about 5 % of its start.
    v += 5000.0 * std::sin(kTwoPi * 65.4 * t) * std::exp(-beat * 6.0);  // bass on the beat
    // Adding 0.25 s puts the noise peaks at 0.25 s, 0.75 s and so on; each falls to 1/e within 25
    // ms. With all parts at their peaks the mix reaches 16000, so it is never clamped.
    v += 3000.0 * u(rng) * std::exp(-std::fmod(t + 0.25, 0.5) * 40.0);  // hi-hat between beats
    x[i] = v;
  }
  return toPcm(x);
}

struct Signal {
  const char* name;
  // Takes the sample rate and the number of samples. An empty result means the source is
  // unavailable, which listenerTable checks for.
  std::vector<int16_t> (*make)(uint32_t, size_t);
};

const Signal kSignals[] = {{"1 kHz tone", tone1k},        {"two-tone chord", chord}, {"harmonic+vibrato", vibrato},
                           {"speech-like", speechBursts}, {"log chirp", chirp},      {"music-like mix", musicMix}};

struct Score {
  double snr = 0.0;
  double lsd = 0.0;
  // True when every packet decoded and no message was logged.
  bool clean = false;
};

Score score(const Preset& p, const std::vector<int16_t>& input, bool tones) {
  Score s;
  const RoundTrip rt = roundTrip(configurationFor(p), input, tones);
  s.clean = rt.allDecoded && rt.messages.empty();
  // This encoder encodes nothing; it is opened with the same configuration and tones setting to be
  // asked for its delay.
  qdm2::Encoder e;
  e.open(configurationFor(p));
  e.setTonesEnabled(tones);
  const int delay = e.delaySamples();
  // Leaves out the first two packets, and at the end one packet plus the delay, so that a decoded
  // sample read at index + delay still lies within the input's length. The input must be longer
  // than three packets plus the delay, or the range is empty or the unsigned subtraction wraps.
  const size_t from = 2 * 2048, to = input.size() - 2048 - static_cast<size_t>(delay);
  s.snr = snrDb(input, rt.decoded, delay, from, to);
  s.lsd = logSpectralDistanceDb(input, rt.decoded, delay, from, to);
  return s;
}

// Encoding only, on this thread: seconds of audio encoded per second of wall time.
double timesRealTime(const Preset& p, bool tones, double seconds) {
  // Rounded down to whole packets of 2048 so that the subspan in the loop never runs past the end:
  // 5 s at 44100 Hz is 220500 samples, cut to 107 packets or 219136 samples.
  const size_t n = static_cast<size_t>(seconds * p.sampleRate) / 2048 * 2048;
  const auto input = musicMix(p.sampleRate, n);
  qdm2::Encoder e;
  e.open(configurationFor(p));
  e.setTonesEnabled(tones);
  std::vector<uint8_t> packet(e.packetBytes());
  // One byte of each packet is summed and the sum tested after the timing, so the compiler cannot
  // discard the encoding as unused work.
  uint64_t sink = 0;
  // The clock starts after the input is made and the encoder opened, so neither counts towards the
  // speed.
  const auto start = std::chrono::steady_clock::now();
  for (size_t at = 0; at < n; at += 2048) {
    e.encodePacket(std::span<const int16_t>(input).subspan(at, 2048), packet);
    sink += packet[packet.size() / 2];
  }
  const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (sink == 0xFFFFFFFFFFFFull) std::printf(" ");
  // Uses the rounded n rather than the seconds asked for, since that is the audio actually
  // encoded.
  return (static_cast<double>(n) / p.sampleRate) / elapsed;
}

// ---- listener measures against AAC ----

std::string loadAverage() {
  // The first three fields are the load averages over 1, 5 and 15 minutes. If the file cannot be
  // read the strings stay empty and the result is just the two spaces.
  std::ifstream in("/proc/loadavg");
  std::string a, b, c;
  in >> a >> b >> c;
  return a + " " + b + " " + c;
}

// Runs the command through the shell and takes its standard output as 16-bit samples in the
// machine's byte order; the commands here ask for s16le, so this needs a little-endian host. An
// empty result is the one sign of failure.
std::vector<int16_t> readPcm(const std::string& command) {
  std::vector<int16_t> out;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return out;
  int16_t buffer[4096];
  size_t got;
  while ((got = std::fread(buffer, sizeof(int16_t), 4096, pipe)) > 0) out.insert(out.end(), buffer, buffer + got);
  // A failing exit status discards whatever arrived before it, so a truncated stream is not
  // mistaken for a whole one.
  if (pclose(pipe) != 0) out.clear();
  return out;
}

// Three sentences in two synthetic voices from the ffmpeg tool's flite source; empty without it.
std::vector<int16_t> speech(uint32_t rate, size_t n) {
  // Each line is pasted into the filter's option string, where a colon separates options and a
  // comma separates filters; new sentences must do without both, and without quotes.
  const char* lines[] = {
      "voice=slt:text=The birch canoe slid on the smooth planks. Glue the sheet to the dark blue background.",
      "voice=kal16:text=It is easy to tell the depth of a well. Four hours of steady work faced us."};
  std::vector<int16_t> out;
  for (const char* line : lines) {
    const auto part = readPcm("ffmpeg -v error -f lavfi -i \"flite=" + std::string(line) + "\" -ar " +
                              std::to_string(rate) + " -ac 1 -f s16le - 2>/dev/null");
    // One missing voice drops the whole signal. It also keeps out non-empty, which the modulo
    // below relies on.
    if (part.empty()) return {};
    out.insert(out.end(), part.begin(), part.end());
    out.insert(out.end(), rate / 4, 0);
  }
  // flite speaks at about -6 dBFS peaks; repeat to the length asked for.
  std::vector<int16_t> x(n);
  for (size_t i = 0; i < n; ++i) x[i] = out[i % out.size()];
  return x;
}

// A harmonic tone (partials 1/h, up to 0.45 of the rate) under an attack-sustain-release envelope.
void addNote(std::vector<double>& x, uint32_t rate, double f0, double start, double length, double amplitude,
             int partials, double decayPerSecond, double inharmonicity) {
  // The note is added to what x already holds, so notes may overlap. The part beyond the end of x
  // is cut off, without its release.
  const size_t from = static_cast<size_t>(start * rate);
  const size_t to = std::min(x.size(), static_cast<size_t>((start + length) * rate));
  for (size_t i = from; i < to; ++i) {
    const double t = static_cast<double>(i - from) / rate;
    const double attack = std::min(1.0, t / 0.01);
    // The release is measured back from the note's nominal end: 1 until 50 ms before it, then
    // linearly down to 0.
    const double release = std::min(1.0, (start + length - static_cast<double>(i) / rate) / 0.05);
    double v = 0.0;
    for (int h = 1; h <= partials; ++h) {
      // Stretched partials as on a stiff string; 0 gives exact harmonics. With 0.0003 the 12th
      // partial is multiplied by sqrt(1.0432) and lies about 2.1 % sharp.
      const double f = h * f0 * std::sqrt(1.0 + inharmonicity * h * h);
      // The frequency rises with h, so once one partial is too high the rest are as well.
      if (f >= 0.45 * rate) break;
      // Starting partial h at h radians keeps the partials from all beginning in phase. The decay
      // rate grows with h: at 1.5 per second for the first partial, the 12th decays at 1.5 * 5.4 =
      // 8.1 per second.
      v += std::sin(kTwoPi * f * t + h) / h * std::exp(-t * decayPerSecond * (1.0 + 0.4 * (h - 1)));
    }
    x[i] += amplitude * attack * release * v;
  }
}

// A sustained C major chord under a melody of harmonic notes, 0.4 s each.
std::vector<int16_t> chordMelody(uint32_t rate, size_t n) {
  std::vector<double> x(n);
  const double seconds = static_cast<double>(n) / rate;
  for (double f : {130.81, 164.81, 196.0}) addNote(x, rate, f, 0.0, seconds, 1500.0, 6, 0.0, 0.0);
  const double melody[] = {523.25, 587.33, 659.26, 698.46, 783.99, 698.46, 659.26, 587.33};
  int k = 0;
  // A melody note that would not fit whole is left out, so each one gets its release. At 44100 Hz,
  // 8 s is rounded to about 7.99 s by the caller, and the last note starts at 7.2 s.
  for (double t = 0.0; t + 0.4 <= seconds; t += 0.4, ++k) addNote(x, rate, melody[k % 8], t, 0.4, 3000.0, 8, 0.0, 0.0);
  return toPcm(x);
}

// Piano-like notes every 0.5 s, each a slightly inharmonic series whose upper partials decay faster.
std::vector<int16_t> piano(uint32_t rate, size_t n) {
  std::vector<double> x(n);
  const double seconds = static_cast<double>(n) / rate;
  const double notes[] = {220.0, 277.18, 329.63, 440.0, 329.63, 277.18, 196.0, 246.94};
  int k = 0;
  // Notes last 2 s but start every 0.5 s, so up to four sound together. Those near the end are cut
  // by the length of x.
  for (double t = 0.0; t < seconds; t += 0.5, ++k) addNote(x, rate, notes[k % 8], t, 2.0, 5000.0, 12, 1.5, 0.0003);
  return toPcm(x);
}

const Signal kListenerSignals[] = {{"speech", speech}, {"chord+melody", chordMelody}, {"piano-like", piano}};

// The ffmpeg tool's AAC at the preset's rate and bit rate, decoded back (its edit list removes
// the priming). Empty when the tool fails.
std::vector<int16_t> aacRoundTrip(const std::vector<int16_t>& input, uint32_t rate, uint32_t bitRate) {
  std::string dir = (std::filesystem::temp_directory_path() / "qdm2_quality_XXXXXX").string();
  // mkdtemp replaces the X's in place, hence the writable string; the fresh directory keeps
  // concurrent runs from overwriting each other's files.
  if (!mkdtemp(dir.data())) return {};
  const std::filesystem::path base(dir);
  {
    // The enclosing block closes the stream, and so flushes the samples, before the tool opens the
    // file.
    std::ofstream raw(base / "in.raw", std::ios::binary);
    raw.write(reinterpret_cast<const char*>(input.data()),
              static_cast<std::streamsize>(input.size() * sizeof(int16_t)));
  }
  const std::string r = std::to_string(rate);
  // Raw samples have no header, so format, rate and channel count must stand before -i to describe
  // the input.
  const std::string encode = "ffmpeg -v error -y -f s16le -ar " + r + " -ac 1 -i " + (base / "in.raw").string() +
                             " -c:a aac -b:a " + std::to_string(bitRate) + " " + (base / "out.m4a").string();
  std::vector<int16_t> out;
  if (std::system(encode.c_str()) == 0)
    out = readPcm("ffmpeg -v error -i " + (base / "out.m4a").string() + " -f s16le -ac 1 -ar " + r + " -");
  std::filesystem::remove_all(base);
  return out;
}

// Output lag (-range..range) that best matches input by normalised cross-correlation over [from, to).
int alignment(const std::vector<int16_t>& input, const std::vector<int16_t>& output, size_t from, size_t to,
              int range) {
  int best = 0;
  double bestScore = -1e300;
  for (int lag = -range; lag <= range; ++lag) {
    double xy = 0.0, yy = 0.0;
    for (size_t i = from; i < to; ++i) {
      // Signed arithmetic, so that a negative lag near the start gives a negative index that the
      // next line can reject. A positive lag means that the output is late.
      const long j = static_cast<long>(i) + lag;
      if (j < 0 || j >= static_cast<long>(output.size())) continue;
      xy += static_cast<double>(input[i]) * output[static_cast<size_t>(j)];
      yy += static_cast<double>(output[static_cast<size_t>(j)]) * output[static_cast<size_t>(j)];
    }
    // The input's energy is left out of the normalisation: it is the same for every lag and cannot
    // change which one wins. A silent stretch of output gets the lowest score, so if every lag is
    // silent the result stays 0.
    const double score = yy > 0.0 ? xy / std::sqrt(yy) : -1e300;
    if (score > bestScore) {
      bestScore = score;
      best = lag;
    }
  }
  return best;
}

struct Heard {
  double stoi = 0.0;
  double nmr = 0.0;
};

// Cuts [from, to) out of the input and the same stretch, shifted by lag, out of the output, which
// gives the measures the aligned signals they need.
Heard heard(const std::vector<int16_t>& input, const std::vector<int16_t>& output, long lag, size_t from, size_t to,
            double rate) {
  std::vector<double> x, y;
  for (size_t i = from; i < to; ++i) {
    const long j = static_cast<long>(i) + lag;
    x.push_back(input[i]);
    // Samples the output lacks count as silence, so a short output scores worse rather than
    // shortening the comparison.
    y.push_back(j >= 0 && j < static_cast<long>(output.size()) ? output[static_cast<size_t>(j)] : 0.0);
  }
  return {orva::listener::stoi(x, y, rate), orva::listener::noiseToMaskDb(x, y, rate)};
}

struct Fill {
  double dataBytes = 0.0;  // mean bytes a packet carries before its padding
  size_t fullyPadded = 0;  // packets ending in 8 or more bytes of padding
  size_t packets = 0;
  double tones = 0.0;  // mean per packet
  bool clean = true;
  std::vector<int16_t> decoded;
};

// One encoder and one decoder run through the whole input, so state carries from packet to packet.
// dataBytes and tones are sums during the loop and become means after it. When either side fails
// to open, the result is unclean, with no packets and nothing decoded.
Fill encodeDecode(const Preset& p, const std::vector<int16_t>& input) {
  Fill f;
  LogCapture log;
  qdm2::Encoder e;
  Decoder d(configurationFor(p));
  if (!e.open(configurationFor(p)) || !d.ok()) {
    f.clean = false;
    return f;
  }
  std::vector<uint8_t> packet(e.packetBytes());
  for (size_t at = 0; at < input.size(); at += 2048) {
    e.encodePacket(std::span<const int16_t>(input).subspan(at, std::min<size_t>(2048, input.size() - at)), packet);
    // decode stands first so that it runs for every packet even after a failure; the other way
    // round, one refusal would stop all further decoding.
    f.clean = d.decode(packet, f.decoded) && f.clean;
    // The statistics describe the packet just encoded, so they must be read before the next
    // encodePacket.
    const auto stats = e.lastPacketStats();
    f.dataBytes += static_cast<double>(packet.size() - stats.paddingBytes);
    f.fullyPadded += stats.paddingBytes >= 8 ? 1 : 0;
    f.tones += stats.tones;
    ++f.packets;
  }
  f.clean = f.clean && log.take().empty();
  if (f.packets > 0) {
    f.dataBytes /= static_cast<double>(f.packets);
    f.tones /= static_cast<double>(f.packets);
  }
  return f;
}

// The measures on known cases: identical signals, and white noise added at falling levels, must
// give STOI 1 falling and NMR rising; otherwise the tables mean nothing.
bool measuresBehave() {
  const uint32_t rate = 16000;
  const auto x16 = musicMix(rate, 4 * rate);
  std::vector<double> x(x16.begin(), x16.end());
  std::mt19937 rng(5);
  std::normal_distribution<double> g(0.0, 1.0);
  std::vector<double> noise(x.size());
  for (double& v : noise) v = g(rng);
  // The root mean square of the signal; the unit-variance noise is scaled against it. At 30 dB the
  // factor is 0.0316, at -20 dB it is 10.
  const double level =
      std::sqrt(std::inner_product(x.begin(), x.end(), x.begin(), 0.0) / static_cast<double>(x.size()));
  // With identical signals the noise is zero in every band, so the noise-to-mask ratio sits at its
  // floor of 10 * log10(1e-12) = -120 dB.
  std::printf("\nmeasures on the music-like mix plus white noise at SNR (dB): STOI / NMR dB\n  identical %.3f / %.1f",
              orva::listener::stoi(x, x, rate), orva::listener::noiseToMaskDb(x, x, rate));
  bool ok = orva::listener::stoi(x, x, rate) > 0.999;
  // Starting values that the first noisy case must beat: STOI strictly below 1 and any real NMR
  // above -1e9.
  double lastStoi = 1.0, lastNmr = -1e9;
  // The levels must stay in falling order, since each case is compared with the one before. The
  // same noise is rescaled every time, so the level is all that changes.
  for (double snr : {30.0, 10.0, 0.0, -20.0}) {
    std::vector<double> y(x.size());
    for (size_t i = 0; i < x.size(); ++i) y[i] = x[i] + noise[i] * level * std::pow(10.0, -snr / 20.0);
    const double s = orva::listener::stoi(x, y, rate), n = orva::listener::noiseToMaskDb(x, y, rate);
    std::printf("; %+.0f: %.3f / %.1f", snr, s, n);
    ok = ok && s < lastStoi && n > lastNmr;
    lastStoi = s;
    lastNmr = n;
  }
  std::printf("%s\n", ok ? "" : "  (the measures misbehave)");
  return ok;
}

// Prints nothing but the check when the measures misbehave, and returns false. Otherwise the
// result depends on the QDM2 side alone: a missing speech source or a failed AAC run is noted in
// the table without making it false.
bool listenerTable(double seconds) {
  if (!measuresBehave()) return false;
  std::printf("\nlistener measures against ffmpeg's AAC at the same rate and bit rate, %.0f s per signal; load %s\n",
              seconds, loadAverage().c_str());
  std::printf(
      "STOI (1 = intelligible as the input) and NMR dB (lower is better); QDM2 bytes per packet before padding\n");
  std::printf("%-13s %-9s | %-13s | %-15s | %-22s\n", "signal", "preset", "STOI qdm2/aac", "NMR dB qdm2/aac",
              "qdm2 bytes used / size, tones");
  bool clean = true;
  for (const Signal& sig : kListenerSignals)
    for (const Preset& p : presets()) {
      const size_t n = static_cast<size_t>(seconds * p.sampleRate) / 2048 * 2048;
      const auto input = sig.make(p.sampleRate, n);
      if (input.empty()) {
        std::printf("%-13s %5.2f/%-3u | (no source: the ffmpeg tool's flite filter is missing)\n", sig.name,
                    p.sampleRate / 1000.0, p.bitRate / 1000);
        // Leaves the loop over presets, so the missing source is reported once and the next signal
        // follows.
        break;
      }
      const Fill q = encodeDecode(p, input);
      clean = clean && q.clean;
      // Opened only to be asked for its delay, which fixes both the range compared and the QDM2
      // lag.
      qdm2::Encoder e;
      e.open(configurationFor(p));
      const size_t from = 2 * 2048, to = n - 2048 - static_cast<size_t>(e.delaySamples());
      const Heard hq = heard(input, q.decoded, e.delaySamples(), from, to, p.sampleRate);
      const auto aac = aacRoundTrip(input, p.sampleRate, p.bitRate);
      // Stays at zero when the AAC run fails; the row then shows zeros and says so at its end.
      Heard ha{};
      if (!aac.empty())
        ha = heard(input, aac, alignment(input, aac, from, from + p.sampleRate, 2048), from, to, p.sampleRate);
      std::printf("%-13s %5.2f/%-3u | %5.3f / %5.3f | %6.2f / %6.2f | %6.1f / %3u (%zu of %zu padded), %4.1f%s%s\n",
                  sig.name, p.sampleRate / 1000.0, p.bitRate / 1000, hq.stoi, ha.stoi, hq.nmr, ha.nmr, q.dataBytes,
                  p.packetSize, q.fullyPadded, q.packets, q.tones, q.clean ? "" : " !",
                  aac.empty() ? " (aac failed)" : "");
    }
  std::printf("load after: %s\n", loadAverage().c_str());
  return clean;
}

}  // namespace

int main(int argc, char** argv) {
  bool quick = false, listenerOnly = false;
  for (int i = 1; i < argc; ++i) {
    quick = quick || std::strcmp(argv[i], "--quick") == 0;
    listenerOnly = listenerOnly || std::strcmp(argv[i], "--listener") == 0;
  }
  const double seconds = quick ? 2.0 : 6.0;
  // With --listener the round-trip table and the speed test are skipped, and the exit status comes
  // from the listener table alone.
  if (listenerOnly) return listenerTable(quick ? 4.0 : 8.0) ? 0 : 1;
  std::printf("QDM2 encoder round trip through libavcodec qdm2 (SNR dB delay-aligned / LSD dB), %.0f s per signal\n",
              seconds);
  std::printf("%-16s %-9s | %-15s | %-15s\n", "signal", "preset", "sub-band only", "with tones");
  bool allClean = true;
  for (const Signal& sig : kSignals)
    for (const Preset& p : presets()) {
      const auto input = sig.make(p.sampleRate, static_cast<size_t>(seconds * p.sampleRate));
      const Score a = score(p, input, false);
      // The same input object serves both runs, so the two columns differ by the tones setting
      // alone.
      const Score b = score(p, input, true);
      allClean = allClean && a.clean && b.clean;
      std::printf("%-16s %5.2f/%-3u | %6.2f / %5.2f%s | %6.2f / %5.2f%s\n", sig.name, p.sampleRate / 1000.0,
                  p.bitRate / 1000, a.snr, a.lsd, a.clean ? " " : "!", b.snr, b.lsd, b.clean ? " " : "!");
    }
  std::printf("\nencoding speed, music-like mix, one thread (times real time)\n");
  for (const Preset& p : presets())
    std::printf("%5.2f kHz %2u kbit/s: sub-band only %7.1fx, with tones %7.1fx\n", p.sampleRate / 1000.0,
                p.bitRate / 1000, timesRealTime(p, false, quick ? 5.0 : 30.0),
                timesRealTime(p, true, quick ? 5.0 : 30.0));
  // listenerTable stands first so that it runs even when an earlier round trip was not clean.
  allClean = listenerTable(quick ? 4.0 : 8.0) && allClean;
  if (!allClean) std::printf("\n! = the decoder refused a packet or logged a warning\n");
  // The status reflects clean decoding and the check of the measures; the quality figures and
  // speeds themselves have no threshold here.
  return allClean ? 0 : 1;
}
