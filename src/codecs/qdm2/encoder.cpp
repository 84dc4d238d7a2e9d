#include "codecs/qdm2/encoder.h"

#include <algorithm>
#include <array>
#include <new>
#include <vector>

#include "codecs/qdm2/band_coder.h"
#include "codecs/qdm2/bit_writer.h"
#include "codecs/qdm2/envelope.h"
#include "codecs/qdm2/filterbank.h"
#include "codecs/qdm2/superblock.h"
#include "codecs/qdm2/tables.h"
#include "codecs/qdm2/tone_analysis.h"
#include "codecs/qdm2/tone_coder.h"
#include "codecs/qdm2/tone_synth.h"

namespace orva::codecs::qdm2 {

namespace {

// A packet's tones sound over the 4096 output samples from 256 into it, so the sub-band path
// runs this far behind the input for the tones to be measured on input already seen: each
// packet's tones then cover exactly the previous packet's input and its own.
constexpr int kLookAhead = 2064;
// The decoder's synthesis and this analysis are the ISO 11172-3 pair (481 samples at twice the
// rate); measured through libavcodec it is 240 samples at the output rate.
constexpr int kSubBandDelay = 240;
constexpr size_t kHistory = kLookAhead + kSamplesPerPacket;
constexpr size_t kToneOutput = kSamplesPerPacket + 256;

// Any value above 3 makes the decoder set up its coding methods; it is otherwise unused.
constexpr uint32_t kCodingMethodTrigger = 0x0100;

// Far above any envelope seen (140 bytes on clicks); an overflow would only make the encoder fall
// back to a coarser envelope.
constexpr int kEnvelopeScratch = 512;
constexpr int kEnvelopeAttempts = 4;
constexpr float kEnvelopeRelief = 0.35f;
constexpr size_t kToneListScratch = 256;

constexpr float kCodedWeight = 3.0f;
constexpr float kNoiseWeight = 1.0f;

struct Cut {
  int band = kBands;  // first band not coded to its end
  int slot = 0;       // slots of it the decoder reads
};

struct Layout {
  size_t size9 = 0, size10 = 0, size11 = 0, size12 = 0;
  Cut cut;
};

}  // namespace

struct EncoderState {
  Configuration config;
  int coeffSelect = 2;
  int cmSelect = 0;
  AnalysisFilterbank filterbank;
  std::array<float, kSamplesPerPacket> pcm{};
  BandBlock block{};
  std::array<std::array<float, kSlots>, kBands> bandSamples{};
  std::array<std::array<float, kUnits>, kBands> amplitudes{};
  std::array<std::array<int, kGroups>, kBands> targets{};
  std::array<float, kBands> weights{};
  Envelope envelope;
  LevelIndices levels{};
  std::array<uint8_t, kEnvelopeScratch> type9{};
  std::array<uint8_t, kEnvelopeScratch> type10{};
  std::vector<uint8_t> type11;
  std::vector<uint8_t> type12;
  std::array<float, kHistory> history{};        // input from kLookAhead before this packet to its end
  std::array<float, kToneOutput> toneOutput{};  // decoder tone output from this packet's start
  ToneAnalyser analyser;
  ToneSynthesizer synth;
  ToneSynthesizer synthBefore;
  std::array<Tone, kMaxTones> tones{};
  size_t toneCount = 0;
  std::array<uint8_t, kToneListScratch> toneList{};
  size_t toneListBytes = 0;
  Cut previousCut;
  Encoder::PacketStats stats;
};

namespace {

// Tones must take at least 15 % off the packet's energy to be kept: on noise-like input the
// peaks they are fitted to do not last, and on speech-like input tones that explain less only
// cost bits the sub-band path would have used better.
constexpr double kToneRejectRatio = 0.85;

void renderTones(EncoderState& s) {
  const std::span<const Tone> sent(s.tones.data(), s.toneCount);
  for (int sub = 2; sub < 16; ++sub)
    s.synth.renderSubframe(sub, sent, std::span<float>(s.toneOutput).subspan(static_cast<size_t>(128 * sub), 128));
  for (int sub = 0; sub < 2; ++sub)
    s.synth.renderSubframe(
        sub, {}, std::span<float>(s.toneOutput).subspan(kSamplesPerPacket + static_cast<size_t>(128 * sub), 128));
}

void chooseTargets(EncoderState& s, Cut cut) {
  for (int b = 0; b < kBands; ++b) {
    BandInput in{b, codingMethod(s.cmSelect, b), s.bandSamples[static_cast<size_t>(b)].data(), nullptr};
    std::array<int, kGroups> coded{};
    std::array<int, kGroups> noise{};
    codedTargets(in, coded);
    noiseTargets(in, noise);
    int codedGroups = b < cut.band ? kGroups : (b == cut.band ? (cut.slot + 15) / 16 : 0);
    for (int g = 0; g < kGroups; ++g)
      s.targets[static_cast<size_t>(b)][static_cast<size_t>(g)] =
          g < codedGroups ? coded[static_cast<size_t>(g)] : noise[static_cast<size_t>(g)];
    s.weights[static_cast<size_t>(b)] = codedGroups > 0 ? kCodedWeight : kNoiseWeight;
  }
}

// Encodes the envelope and as many band samples as the packet holds, for targets set by cut.
Layout codeAll(EncoderState& s, size_t packetSize, Cut cut) {
  Layout out;
  chooseTargets(s, cut);
  // Input that jumps between silence and full scale from group to group (clicks) can make an
  // exact envelope cost most of a small packet; then levels are followed less closely until it
  // leaves at least a quarter of the packet for the samples.
  size_t available = 0;
  for (int attempt = 0; attempt < kEnvelopeAttempts; ++attempt) {
    if (attempt > 0)
      for (float& w : s.weights) w *= kEnvelopeRelief;
    chooseEnvelope(s.targets, s.weights, s.coeffSelect, s.envelope);
    BitWriter w9(s.type9);
    writeType9(w9, s.envelope);
    BitWriter w10(s.type10);
    out.size10 = writeType10(w10, s.envelope);
    out.size9 = w9.byteCount();
    const bool written = !w9.overflowed() && !w10.overflowed();
    const size_t fixed = superblockOverhead(packetSize) + subPacketBytes(out.size9) + subPacketBytes(out.size10) +
                         subPacketBytes(s.toneListBytes);
    available = written && packetSize > fixed ? packetSize - fixed : 0;
    if (available >= packetSize / 4) break;
  }
  decodeLevels(s.envelope, s.levels);
  for (int b = 0; b < kBands; ++b)
    for (int u = 0; u < kUnits; ++u)
      s.amplitudes[static_cast<size_t>(b)][static_cast<size_t>(u)] =
          levelAmplitude(s.levels[static_cast<size_t>(b)][static_cast<size_t>(u)]);
  out.cut = {0, 0};
  if (available < 2 + 4) return out;

  // Sub-packet 11: the 13-bit field, then bands 0..7 as far as they fit; sub-packet 12 gets
  // what is left for bands 8..15.
  bool cutFound = false;
  auto codeBands = [&](BitWriter& w, int from, int to, size_t limitBits, size_t required) {
    for (int b = from; b < to; ++b) {
      BandInput in{b, codingMethod(s.cmSelect, b), s.bandSamples[static_cast<size_t>(b)].data(),
                   s.amplitudes[static_cast<size_t>(b)].data()};
      const BandResult r = encodeBand(w, in, limitBits);
      required = std::max(required, r.requiredEnd);
      if (r.slotsCoded < kSlots && !cutFound) {
        cutFound = true;
        out.cut = {b, r.slotsCoded};
      }
    }
    return std::max(required, w.bitCount());
  };
  const size_t max11 = available - 2 > 255 ? available - 3 : available - 2;
  BitWriter w11(std::span<uint8_t>(s.type11.data(), max11));
  w11.put(kCodingMethodTrigger, 13);
  out.size11 = std::min(max11, (codeBands(w11, 0, 8, max11 * 8, 13) + 7) / 8);
  const size_t left = available - subPacketBytes(out.size11);
  if (!cutFound && left >= 3) {
    const size_t max12 = left - 2 > 255 ? left - 3 : left - 2;
    BitWriter w12(std::span<uint8_t>(s.type12.data(), max12));
    out.size12 = std::min(max12, (codeBands(w12, 8, kBands, max12 * 8, 0) + 7) / 8);
  } else if (!cutFound) {
    cutFound = true;
    out.cut = {8, 0};
  }
  if (!cutFound) out.cut = {kBands, 0};
  return out;
}

}  // namespace

Encoder::Encoder() = default;
Encoder::~Encoder() = default;

bool Encoder::open(const Configuration& c) {
  state_.reset();
  if (c.channels != 1 || c.samplesPerPacket != kSamplesPerPacket || c.frameSize != 128) return false;
  if (c.bitRate <= 8000 || c.sampleRate == 0) return false;
  // Envelope (at most about 60 bytes), headers and a first band must fit.
  if (c.packetSize < 96 || c.packetSize > 8192) return false;
  // Out of memory is a refusal like any other; nothing thrown leaves the encoder.
  try {
    openState(c);
  } catch (const std::bad_alloc&) {
    state_.reset();
    return false;
  }
  return true;
}

void Encoder::openState(const Configuration& c) {
  auto s = std::make_unique<EncoderState>();
  s->config = c;
  s->coeffSelect = c.bitRate < 16000 ? 1 : 2;
  // FFmpeg qdm2_decode_init: mono at sub-sampling 1 compares the bit rate with 56 times these.
  const uint32_t t = 56;
  s->cmSelect = 0;
  if (t * 1000 < c.bitRate) s->cmSelect = 1;
  if (t * 1440 < c.bitRate) s->cmSelect = 2;
  if (t * 1760 < c.bitRate) s->cmSelect = 3;
  if (t * 2240 < c.bitRate) s->cmSelect = 4;
  s->type11.assign(c.packetSize, 0);
  s->type12.assign(c.packetSize, 0);
  (void)ToneSynthesizer::gain(0);  // builds its table now rather than in a packet
  state_ = std::move(s);
}

size_t Encoder::samplesPerPacket() const { return state_ ? state_->config.samplesPerPacket : 0; }
size_t Encoder::packetBytes() const { return state_ ? state_->config.packetSize : 0; }
int Encoder::delaySamples() const { return kLookAhead + kSubBandDelay; }
void Encoder::setTonesEnabled(bool enabled) { tonesEnabled_ = enabled; }
Encoder::PacketStats Encoder::lastPacketStats() const { return state_ ? state_->stats : PacketStats{}; }

bool Encoder::encodePacket(std::span<const int16_t> samples, std::span<uint8_t> packet) {
  if (!state_ || packet.size() < state_->config.packetSize) return false;
  EncoderState& s = *state_;
  const size_t packetSize = s.config.packetSize;
  std::copy(s.history.begin() + kSamplesPerPacket, s.history.end(), s.history.begin());
  for (size_t i = 0; i < kSamplesPerPacket; ++i)
    s.history[kLookAhead + i] = i < samples.size() ? static_cast<float>(samples[i]) : 0.0f;

  // Tones first: they are the cheapest way to carry sustained sinusoids.
  s.toneCount = 0;
  if (tonesEnabled_) {
    const int maxBits = static_cast<int>(std::min<size_t>(packetSize / 4, kToneListScratch - 8) * 8);
    s.toneCount =
        s.analyser.analyse(std::span<const float>(s.history).subspan(kHistory - kToneWindow), maxBits, s.tones);
  } else {
    s.analyser.reset();
  }
  // What the decoder's tones will add from sub-frame 2 of this packet to sub-frame 2 of the
  // next (the next packet's tones start there); the sub-band path codes what is left. Tones
  // that explain too little (a transient's or noise's spectrum mistaken for partials) are
  // dropped for the packet: where the sub-band path cannot code the residual it would be heard.
  s.synthBefore = s.synth;
  renderTones(s);
  if (s.toneCount > 0) {
    double input = 0.0, residual = 0.0;
    for (size_t i = 0; i < kSamplesPerPacket; ++i) {
      const double x = s.history[i];
      const double r = x - s.toneOutput[i + kSubBandDelay];
      input += x * x;
      residual += r * r;
    }
    if (residual > kToneRejectRatio * input) {
      s.toneCount = 0;
      s.synth = s.synthBefore;
      renderTones(s);
    }
  }
  BitWriter toneWriter(s.toneList);
  s.toneListBytes = writeToneList(toneWriter, std::span<const Tone>(s.tones.data(), s.toneCount));
  for (size_t i = 0; i < kSamplesPerPacket; ++i) s.pcm[i] = s.history[i] - s.toneOutput[i + kSubBandDelay];
  std::copy(s.toneOutput.begin() + kSamplesPerPacket, s.toneOutput.end(), s.toneOutput.begin());

  s.filterbank.analyse(s.pcm, s.block);
  for (int j = 0; j < kSlots; ++j)
    for (int b = 0; b < kBands; ++b)
      s.bandSamples[static_cast<size_t>(b)][static_cast<size_t>(j)] =
          s.block[static_cast<size_t>(j)][static_cast<size_t>(b)];

  // Slots the last packet could code aim at the quantisers' levels, the rest at the level where
  // the decoder's noise matches their power; when this packet's cut lands elsewhere it is coded
  // again with targets for its own cut, so a band cut short is not left as noise at a coded level.
  Cut assumed = s.previousCut;
  Layout layout = codeAll(s, packetSize, assumed);
  if (layout.cut.band != assumed.band || layout.cut.slot / 16 != assumed.slot / 16) {
    assumed = layout.cut;
    layout = codeAll(s, packetSize, assumed);
  }
  s.previousCut = layout.cut;
  const size_t size9 = layout.size9, size10 = layout.size10, size11 = layout.size11, size12 = layout.size12;
  const int firstIncomplete = layout.cut.band;

  SuperblockWriter sb(packet.first(packetSize));
  sb.add(9, std::span<const uint8_t>(s.type9.data(), size9));
  sb.add(10, std::span<const uint8_t>(s.type10.data(), size10));
  if (size11 > 0) sb.add(11, std::span<const uint8_t>(s.type11.data(), size11));
  if (size12 > 0) sb.add(12, std::span<const uint8_t>(s.type12.data(), size12));
  // Always a tone list, empty or not: decoders stricter than libavcodec expect one per packet.
  sb.add(kToneListType, std::span<const uint8_t>(s.toneList.data(), s.toneListBytes));
  const size_t used = sb.used();
  sb.finish();

  s.stats.bandsFullyCoded = firstIncomplete;
  s.stats.tones = static_cast<int>(s.toneCount);
  s.stats.envelopeBytes = size9 + size10;
  s.stats.sampleBytes = size11 + size12;
  s.stats.paddingBytes = packetSize - std::min(packetSize, used);
  return true;
}

}  // namespace orva::codecs::qdm2
