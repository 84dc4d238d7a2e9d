// Encoding speed and peak memory of the plug-in's sound track against its peers, in one run: the
// same 16-bit 44.1 kHz stereo PCM (pink noise, made once by the ffmpeg tool) written as IMA 4:1
// (audio quality 0.8), by
//   - the plug-in, loaded with dlopen in a forked child whose sound source reads the PCM file,
//     writing a sound-only .mov;
//   - bench/encode_sound_peer.c, a small C program on libavcodec's adpcm_ima_qt encoder, writing
//     the packets to a raw file, no container;
//   - the ffmpeg tool, writing a .mov.
#include <cstdio>
#include <string>
#include <vector>

#include "bench_common.h"

namespace {

using namespace orva::bench;

constexpr int kRate = 44100;
constexpr int kChannels = 2;
constexpr int64_t kFrameBytes = 2 * kChannels;
// IMA 4:1 as QuickTime stores it: packets of 64 sample frames, 34 bytes a channel.
constexpr int64_t kPacketFrames = 64;
constexpr int64_t kPacketBytes = 34 * kChannels;

struct Pcm {
  std::string label;
  std::string fileName;
  std::vector<std::string> makeArgs;
};

Pcm pinkNoise(int seconds) {
  const std::string source = "anoisesrc=c=pink:a=0.3:r=" + std::to_string(kRate) + ":d=" + std::to_string(seconds);
  return {"pink noise 44.1 kHz stereo",
          "pink_noise_s16le_44100_stereo_" + std::to_string(seconds) + "s.pcm",
          {"-f", "lavfi", "-i", source + ":seed=1", "-f", "lavfi", "-i", source + ":seed=2", "-filter_complex",
           "[0:a][1:a]amerge=inputs=2[sound]", "-map", "[sound]", "-f", "s16le", "-c:a", "pcm_s16le"}};
}

std::vector<Pcm> inputs(const Options& options) { return {pinkNoise(options.quick ? 3 : 600)}; }

// The sound source of the plug-in's child: as much of the file as the encoder asks for.
int32_t ORVA_CALL nextSound(void* user, ORVA_EncoderSession*, void* buffer, int32_t capacity, int32_t* written) {
  SourceFile& file = *static_cast<SourceFile*>(user);
  const size_t got = readUpTo(file.fd, buffer, size_t(capacity));
  *written = int32_t(got);
  file.report.units += int64_t(got);
  return 0;
}

// Encodes the PCM all three ways; false after a message when a side failed or an output's sound
// is more than one packet longer or shorter than the input.
bool benchmark(const Options& options, const Pcm& input, const std::string& path) {
  const int64_t inputBytes = fileBytes(path);
  const std::string pluginOutput = outputPath(options, "encode_sound_plugin.mov");
  const std::string peerOutput = outputPath(options, "encode_sound_peer.ima");
  const std::string ffmpegOutput = outputPath(options, "encode_sound_ffmpeg.mov");
  const std::vector<Side> sides = {
      {"plug-in (dlopen)",
       [&] {
         return encodeFileWithPlugin(options.plugin, path, pluginOutput,
                                     encodeFormat(0, 0, 0, kRate, kChannels, 0.5, 0.8), nullptr, nextSound);
       },
       {}},
      {"C peer", nullptr, {ORVA_BENCH_SOUND_PEER, path, peerOutput, std::to_string(kRate), std::to_string(kChannels)}},
      {"ffmpeg tool",
       nullptr,
       {options.ffmpeg, "-nostdin", "-v", "error", "-f", "s16le", "-ar", std::to_string(kRate), "-ac",
        std::to_string(kChannels), "-i", path, "-c:a", "adpcm_ima_qt", "-y", ffmpegOutput}}};
  std::vector<Medians> medians;
  std::vector<DecodeReport> reports;
  if (!measureSides(options, input.label, sides, medians, reports)) return false;
  // What each output holds, in bytes of 16-bit PCM: the movies decoded by ffmpeg, the peer's raw
  // packets counted (each 64 sample frames).
  const int64_t peerBytes = fileBytes(peerOutput);
  const std::vector<int64_t> soundBytes = {decodedSoundBytes(options, pluginOutput),
                                           peerBytes < 0 ? -1 : peerBytes / kPacketBytes * kPacketFrames * kFrameBytes,
                                           decodedSoundBytes(options, ffmpegOutput)};
  const std::vector<std::string> outputs = {pluginOutput, peerOutput, ffmpegOutput};
  const double inputSeconds = double(inputBytes) / double(kRate * kFrameBytes);
  std::vector<double> rates;
  std::vector<int64_t> sizes;
  bool same = reports[0].units == inputBytes;
  if (!same)
    std::fprintf(stderr, "%s: the plug-in took %lld bytes of %lld\n", input.label.c_str(),
                 static_cast<long long>(reports[0].units), static_cast<long long>(inputBytes));
  for (size_t i = 0; i < sides.size(); ++i) {
    const int64_t difference = soundBytes[i] - inputBytes;
    if (soundBytes[i] < 0 || difference > kPacketFrames * kFrameBytes || difference < -kPacketFrames * kFrameBytes) {
      std::fprintf(stderr, "%s: %s wrote %lld bytes of sound for %lld\n", input.label.c_str(), sides[i].name.c_str(),
                   static_cast<long long>(soundBytes[i]), static_cast<long long>(inputBytes));
      same = false;
    }
    rates.push_back(inputSeconds / medians[i].seconds);
    sizes.push_back(fileBytes(outputs[i]));
  }
  char amount[32];
  std::snprintf(amount, sizeof amount, "%.1f s", inputSeconds);
  printSidesRows(input.label, amount, sides, rates, medians, sizes);
  return same;
}

}  // namespace

int main(int argc, char** argv) {
  return benchmarkMain(argc, argv, "encode_sound", inputs, "sound s/s", benchmark, printSidesHeader);
}
