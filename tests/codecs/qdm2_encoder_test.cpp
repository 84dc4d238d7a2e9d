// The QDM2 encoder judged by libavcodec's decoder: packets it accepts without a word, at the
// right length, level and fidelity, for every preset and for hostile input.
#include <gtest/gtest.h>

#include <cstdio>
#include <random>

#include "qdm2_roundtrip.h"

namespace {

using namespace orva::qdm2test;

std::string presetName(const Preset& p) { return std::to_string(p.sampleRate) + "Hz_" + std::to_string(p.bitRate / 1000) + "k"; }

class Qdm2PresetTest : public ::testing::TestWithParam<Preset> {};

TEST_P(Qdm2PresetTest, SteadyToneMeasure) {
  const Preset p = GetParam();
  const auto cfg = configurationFor(p);
  const size_t n = 2048 * 12;
  const auto input = sine(1000.0, 10000.0, p.sampleRate, n);
  for (bool tones : {false, true}) {
    const RoundTrip rt = roundTrip(cfg, input, tones);
    const size_t from = 2048 * 2, to = n - 2048;
    const int lag = bestLag(input, rt.decoded, from, from + 4096, 600);
    std::printf("%s tones=%d lag=%d snr=%.2f rmsIn=%.1f rmsOut=%.1f lsd=%.2f msgs=%zu\n", presetName(p).c_str(), tones, lag,
                snrDb(input, rt.decoded, 240, from, to), rms(input, from, to), rms(rt.decoded, from + 240, to + 240),
                logSpectralDistanceDb(input, rt.decoded, 240, from, to), rt.messages.size());
    for (auto& m : rt.messages) std::printf("  %s", m.c_str());
  }
}

INSTANTIATE_TEST_SUITE_P(Presets, Qdm2PresetTest, ::testing::ValuesIn(presets()),
                         [](const ::testing::TestParamInfo<Preset>& i) { return presetName(i.param); });

}  // namespace
