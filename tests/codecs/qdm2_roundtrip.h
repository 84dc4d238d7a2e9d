// Round trips through libavcodec's qdm2 decoder, the only decoder of the format at hand, and the
// measures the tests, the benchmark and the fuzzer judge them by. Header-only so the three can
// share it without a library of their own.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <numbers>
#include <span>
#include <string>
#include <tuple>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/log.h>
}

#include "codecs/qdm2/configuration.h"
#include "codecs/qdm2/encoder.h"

namespace orva::qdm2test {

namespace qdm2 = orva::codecs::qdm2;

// Drives an encoder and a decoder against each other and scores what comes back. roundTrip cuts
// the input into packets, passes each one through the encoder and straight into a Decoder, and
// returns the samples along with the captured log. Callers then hand input and decoded samples to
// snrDb or logSpectralDistanceDb, with a delay from encoderDelay or bestLag. The log callback and
// its message list are shared by the whole process, so a LogCapture must exist before the Decoder
// it watches, and two must not overlap.
struct Preset {
  uint32_t sampleRate;
  uint32_t bitRate;
  uint32_t packetSize;
};

// The eight mono presets: 2048 samples per packet, frame size 128.
inline const std::vector<Preset>& presets() {
  // Each packetSize is the bytes that 2048 samples take at the bit rate, rounded down to an even
  // number: 2048 * 32000 / 22050 / 8 = 371.5 gives 370. Tests pick entries by index, so the order
  // matters.
  static const std::vector<Preset> p = {{16000, 10000, 160}, {16000, 12000, 192}, {16000, 16000, 256},
                                        {22050, 20000, 232}, {22050, 24000, 278}, {22050, 32000, 370},
                                        {22050, 40000, 464}, {22050, 48000, 556}};
  return p;
}

inline qdm2::Configuration configurationFor(const Preset& p) {
  qdm2::Configuration c;
  c.channels = 1;
  c.sampleRate = p.sampleRate;
  c.bitRate = p.bitRate;
  // The tone test sizes its model at 2048 samples per packet, so this value and that one must
  // change together.
  c.samplesPerPacket = 2048;
  c.frameSize = 128;
  c.packetSize = p.packetSize;
  return c;
}

// Every message libavcodec logs at warning level or above while a Decoder is alive.
class LogCapture {
 public:
  LogCapture() {
    std::lock_guard<std::mutex> lock(mutex());
    messages().clear();
    av_log_set_callback(&LogCapture::callback);
  }
  // Puts back libavutil's default callback, not the one that was set before, so the end of an
  // inner capture would also end an outer one.
  ~LogCapture() { av_log_set_callback(av_log_default_callback); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  // Swapping empties the shared list, so a second call returns only what was logged since the
  // first.
  std::vector<std::string> take() {
    std::lock_guard<std::mutex> lock(mutex());
    std::vector<std::string> out;
    out.swap(messages());
    return out;
  }

 private:
  // Static because the callback is a plain function pointer with no user data to carry an object;
  // function-local so the header needs no separate definition.
  static std::mutex& mutex() {
    static std::mutex m;
    return m;
  }
  static std::vector<std::string>& messages() {
    static std::vector<std::string> m;
    return m;
  }
  static void callback(void*, int level, const char* format, va_list args) {
    // Levels grow as severity falls, so a larger number than AV_LOG_WARNING is info or debug
    // chatter.
    if (level > AV_LOG_WARNING) return;
    char line[512];
    // Cuts a message at 511 characters plus the terminator. Formatting happens before the lock is
    // taken, which keeps the locked part short.
    std::vsnprintf(line, sizeof line, format, args);
    std::lock_guard<std::mutex> lock(mutex());
    messages().emplace_back(line);
  }
};

// avcodec_free_context also frees a decoder's extradata, so the Decoder needs no cleanup of its
// own for it.
struct CodecContextDeleter {
  void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct PacketDeleter {
  void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct FrameDeleter {
  void operator()(AVFrame* f) const { av_frame_free(&f); }
};

// libavcodec's qdm2 decoder opened with the encoder's configuration atoms as extradata.
class Decoder {
 public:
  // Each early return leaves ok_ false, so a failed setup shows only through ok() and through
  // decode returning false.
  explicit Decoder(const qdm2::Configuration& configuration) {
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_QDM2);
    if (!codec) return;
    context_.reset(avcodec_alloc_context3(codec));
    if (!context_) return;
    const auto atoms = qdm2::configurationAtoms(configuration);
    // Must come from the av_malloc family, since libavcodec frees it. The zeroed padding is there
    // because its bit readers may read past the end of the data.
    context_->extradata = static_cast<uint8_t*>(av_mallocz(atoms.size() + AV_INPUT_BUFFER_PADDING_SIZE));
    if (!context_->extradata) return;
    std::memcpy(context_->extradata, atoms.data(), atoms.size());
    context_->extradata_size = static_cast<int>(atoms.size());
    context_->sample_rate = static_cast<int>(configuration.sampleRate);
    if (avcodec_open2(context_.get(), codec, nullptr) < 0) {
      context_.reset();
      return;
    }
    packet_.reset(av_packet_alloc());
    frame_.reset(av_frame_alloc());
    ok_ = packet_ && frame_;
  }

  bool ok() const { return ok_; }

  // Decodes one packet, appending its samples; false when libavcodec refuses it.
  bool decode(std::span<const uint8_t> bytes, std::vector<int16_t>& out) {
    if (!ok_) return false;
    if (av_new_packet(packet_.get(), static_cast<int>(bytes.size())) < 0) return false;
    std::memcpy(packet_->data, bytes.data(), bytes.size());
    const int sent = avcodec_send_packet(context_.get(), packet_.get());
    // The codec holds its own reference by now, so the packet is released whether or not the send
    // succeeded.
    av_packet_unref(packet_.get());
    if (sent < 0) return false;
    for (;;) {
      const int r = avcodec_receive_frame(context_.get(), frame_.get());
      // EAGAIN is the normal end: the decoder wants another packet. Draining up to here keeps the
      // next send from being refused.
      if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) break;
      if (r < 0) return false;
      if (frame_->format != AV_SAMPLE_FMT_S16) return false;
      const auto* s = reinterpret_cast<const int16_t*>(frame_->data[0]);
      // nb_samples counts per channel, so this copies the whole frame only for mono.
      out.insert(out.end(), s, s + frame_->nb_samples);
      av_frame_unref(frame_.get());
    }
    // Also true if no frame came out; callers have to check the size of out.
    return true;
  }

 private:
  std::unique_ptr<AVCodecContext, CodecContextDeleter> context_;
  std::unique_ptr<AVPacket, PacketDeleter> packet_;
  std::unique_ptr<AVFrame, FrameDeleter> frame_;
  bool ok_ = false;
};

// The round-trip delay the encoder reports for a configuration (the tests check it is true).
inline size_t encoderDelay(const qdm2::Configuration& configuration) {
  qdm2::Encoder e;
  // A configuration the encoder rejects gives 0, the same as no delay.
  return e.open(configuration) ? static_cast<size_t>(e.delaySamples()) : 0;
}

struct RoundTrip {
  std::vector<int16_t> decoded;
  std::vector<std::string> messages;  // libavcodec's warnings and errors
  // Both flags stay false, with packets at 0, if the encoder or the decoder fails to open.
  bool allDecoded = false;
  bool allPacketsRightSize = false;
  size_t packets = 0;
};

// Encodes input (padded with silence to whole packets), decodes every packet.
inline RoundTrip roundTrip(const qdm2::Configuration& configuration, std::span<const int16_t> input, bool tones) {
  RoundTrip result;
  LogCapture log;
  qdm2::Encoder encoder;
  if (!encoder.open(configuration)) return result;
  encoder.setTonesEnabled(tones);
  Decoder decoder(configuration);
  if (!decoder.ok()) return result;
  const size_t n = encoder.samplesPerPacket();
  std::vector<uint8_t> packet(encoder.packetBytes());
  result.allDecoded = true;
  result.allPacketsRightSize = true;
  // No extra packet follows the input, so with a delay its last samples never reach decoded. For
  // 5000 samples and n = 2048 the chunks are 2048, 2048 and 904.
  for (size_t at = 0; at < input.size(); at += n) {
    const auto chunk = input.subspan(at, std::min(n, input.size() - at));
    // Non-zero filler makes any byte the encoder leaves unwritten differ from padding and from the
    // previous packet.
    std::fill(packet.begin(), packet.end(), uint8_t{0xA5});
    if (!encoder.encodePacket(chunk, packet)) result.allPacketsRightSize = false;
    // decode stands left of && so that it still runs after an earlier failure.
    result.allDecoded = decoder.decode(packet, result.decoded) && result.allDecoded;
    ++result.packets;
  }
  result.messages = log.take();
  return result;
}

// ---- measures ----

inline double rms(std::span<const int16_t> x, size_t from, size_t to) {
  double e = 0.0;
  to = std::min(to, x.size());
  // Guards both the division by zero and the unsigned wrap of to - from.
  if (to <= from) return 0.0;
  for (size_t i = from; i < to; ++i) e += static_cast<double>(x[i]) * x[i];
  return std::sqrt(e / static_cast<double>(to - from));
}

// SNR of output against input delayed by delay, over input samples [from, to).
inline double snrDb(std::span<const int16_t> input, std::span<const int16_t> output, int delay, size_t from,
                    size_t to) {
  double signal = 0.0;
  double noise = 0.0;
  for (size_t i = from; i < to && i + static_cast<size_t>(delay) < output.size() && i < input.size(); ++i) {
    const double x = input[i];
    const double y = output[i + static_cast<size_t>(delay)];
    signal += x * x;
    noise += (x - y) * (x - y);
  }
  // Identical signals would divide by zero, so 200 stands for a perfect match; an empty range
  // returns it too.
  if (noise <= 0.0) return 200.0;
  return 10.0 * std::log10(signal / noise);
}

// The lag (0..maxLag) at which output best matches input, by normalised cross-correlation.
inline int bestLag(std::span<const int16_t> input, std::span<const int16_t> output, size_t from, size_t to,
                   int maxLag) {
  int best = 0;
  double bestScore = -1e300;
  for (int lag = 0; lag <= maxLag; ++lag) {
    double xy = 0.0, yy = 0.0;
    // Only the end of output is checked here, so to must not exceed input.size().
    for (size_t i = from; i < to && i + static_cast<size_t>(lag) < output.size(); ++i) {
      const double y = output[i + static_cast<size_t>(lag)];
      xy += static_cast<double>(input[i]) * y;
      yy += y * y;
    }
    // The input's energy is left out because it hardly changes with the lag. Silent output gets
    // the starting score and cannot win.
    const double score = yy > 0.0 ? xy / std::sqrt(yy) : -1e300;
    // Strictly greater, so the smallest lag wins an exact tie.
    if (score > bestScore) {
      bestScore = score;
      best = lag;
    }
  }
  return best;
}

// Mean absolute difference in dB between the power spectra of input and delay-aligned output,
// over 512-sample Hann frames hopping by 256; a floor of -60 dB below the loudest input frame
// keeps silent bins from dominating.
inline double logSpectralDistanceDb(std::span<const int16_t> input, std::span<const int16_t> output, int delay,
                                    size_t from, size_t to) {
  constexpr int N = 512;
  // Sine and cosine for 257 bins by 512 samples, computed once on first use and kept, since the
  // direct transform below would otherwise recompute them for every frame.
  static const auto tables = [] {
    std::vector<double> c(N * (N / 2 + 1)), s(N * (N / 2 + 1)), w(N);
    for (int k = 0; k <= N / 2; ++k)
      for (int n = 0; n < N; ++n) {
        c[static_cast<size_t>(k * N + n)] = std::cos(2.0 * std::numbers::pi * k * n / N);
        s[static_cast<size_t>(k * N + n)] = std::sin(2.0 * std::numbers::pi * k * n / N);
      }
    for (int n = 0; n < N; ++n) w[static_cast<size_t>(n)] = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * n / N);
    return std::make_tuple(c, s, w);
  }();
  const auto& [c, s, w] = tables;
  std::vector<std::vector<double>> pin, pout;
  double loudest = 0.0;
  // A frame counts only if it fits whole in the range, the input and the shifted output: from 0 to
  // 1024 gives frames at 0, 256 and 512.
  for (size_t at = from; at + N <= to && at + N + static_cast<size_t>(delay) <= output.size() && at + N <= input.size();
       at += N / 2) {
    std::vector<double> a(N / 2 + 1), b(N / 2 + 1);
    for (int k = 0; k <= N / 2; ++k) {
      double ar = 0, ai = 0, br = 0, bi = 0;
      for (int n = 0; n < N; ++n) {
        const double x = input[at + static_cast<size_t>(n)] * w[static_cast<size_t>(n)];
        const double y = output[at + static_cast<size_t>(n) + static_cast<size_t>(delay)] * w[static_cast<size_t>(n)];
        ar += x * c[static_cast<size_t>(k * N + n)];
        ai += x * s[static_cast<size_t>(k * N + n)];
        br += y * c[static_cast<size_t>(k * N + n)];
        bi += y * s[static_cast<size_t>(k * N + n)];
      }
      a[static_cast<size_t>(k)] = ar * ar + ai * ai;
      b[static_cast<size_t>(k)] = br * br + bi * bi;
      // Taken from the input alone, so the floor does not move with the quality of the output.
      loudest = std::max(loudest, a[static_cast<size_t>(k)]);
    }
    pin.push_back(std::move(a));
    pout.push_back(std::move(b));
  }
  // No whole frame fitted; the result equals that of a perfect match.
  if (pin.empty()) return 0.0;
  // The 1e-3 minimum keeps the logarithm finite when the input is silent.
  const double floor = std::max(loudest * 1e-6, 1e-3);
  double sum = 0.0;
  size_t count = 0;
  for (size_t f = 0; f < pin.size(); ++f)
    for (int k = 0; k <= N / 2; ++k) {
      // The absolute value stops bins that are too loud from cancelling bins that are too quiet.
      // An empty input bin against an output of 99 floors counts as 20 dB.
      sum += std::fabs(
          10.0 * std::log10((pin[f][static_cast<size_t>(k)] + floor) / (pout[f][static_cast<size_t>(k)] + floor)));
      ++count;
    }
  return sum / static_cast<double>(count);
}

// ---- test signals ----

inline std::vector<int16_t> sine(double frequency, double amplitude, uint32_t rate, size_t n) {
  // amplitude must stay within 32767 for the cast to hold. At 1000 Hz and a rate of 16000 a period
  // is 16 samples, with the first peak at i = 4.
  std::vector<int16_t> x(n);
  for (size_t i = 0; i < n; ++i)
    x[i] = static_cast<int16_t>(
        std::lround(amplitude * std::sin(2.0 * std::numbers::pi * frequency * static_cast<double>(i) / rate)));
  return x;
}

}  // namespace orva::qdm2test
