// Decoding speed and peak memory of the plug-in's sound against the ffmpeg tool decoding the same
// movie to 16-bit 44.1 kHz PCM, in one run: ten minutes of stereo AAC at 48 kHz (resampled),
// 16-bit PCM and IMA 4:1, as a host reads them (ReadAudio, GetAudioData).
#include <cstdio>
#include <string>
#include <vector>

#include "bench_common.h"

namespace {

using namespace orva::bench;

constexpr int outputRate = 44100;
constexpr int channels = 2;

struct SoundMovie {
  std::string label;
  std::string fileName;
  int sourceRate;
  int packetFrames;  // sample frames of one compressed packet: how far the two ends may differ
  std::vector<std::string> makeArgs;
};

// Two independent channels of pink noise: no channel coupling makes the codec's work lighter.
std::vector<std::string> stereoNoise(int rate, int seconds) {
  const std::string source = "anoisesrc=c=pink:a=0.3:r=" + std::to_string(rate) + ":d=" + std::to_string(seconds);
  return {"-f", "lavfi", "-i", source + ":seed=1", "-f", "lavfi", "-i", source + ":seed=2",
          "-filter_complex", "[0:a][1:a]amerge=inputs=2[sound]", "-map", "[sound]"};
}

SoundMovie sound(const std::string& label, const std::string& codec, int rate, int packetFrames, int seconds,
                 std::vector<std::string> codecArgs) {
  std::vector<std::string> args = stereoNoise(rate, seconds);
  args.insert(args.end(), {"-c:a", codec});
  args.insert(args.end(), codecArgs.begin(), codecArgs.end());
  return {label + " " + std::to_string(seconds) + " s", codec + "_" + std::to_string(rate) + "_" + std::to_string(seconds) + "s.mov",
          rate, packetFrames, args};
}

std::vector<SoundMovie> movies(bool quick) {
  const int seconds = quick ? 3 : 600;
  return {sound("AAC 48 kHz stereo", "aac", 48000, 1024, seconds, {"-b:a", "192k"}),
          sound("16-bit PCM 44.1 kHz stereo", "pcm_s16le", 44100, 1, seconds, {}),
          sound("IMA 4:1 44.1 kHz stereo", "adpcm_ima_qt", 44100, 64, seconds, {})};
}

// Every chunk of sound to the end, as a host reads them; the checksum reads every byte.
int32_t readSound(ORVA_DecoderSession* s, DecodeReport& report) {
  int32_t result;
  while ((result = s->ReadAudio(s)) == ORVA_OK) {
    const uint8_t* data = nullptr;
    int32_t bytes = 0;
    s->GetAudioData(s, &data, &bytes);
    report.checksum = addChecksum(report.checksum, data, size_t(bytes));
    report.units += bytes;
  }
  return result == ORVA_ERR_END_OF_STREAM ? ORVA_OK : result;
}

std::vector<std::string> ffmpegToPcm(const Options& options, const std::string& movie, const std::string& output) {
  return {options.ffmpeg, "-nostdin", "-v", "error", "-i", movie, "-vn", "-f", "s16le", "-ar", "44100", "-y", output};
}

// Decodes one movie both ways; false after a message when a side failed or their lengths differ
// by more than one packet.
bool benchmark(const Options& options, const SoundMovie& movie, const std::string& path) {
  uint64_t ffmpegBytes = 0;
  if (!captureOutput(ffmpegToPcm(options, path, "-"), ffmpegBytes)) {
    std::fprintf(stderr, "%s: ffmpeg's decode to PCM failed\n", movie.label.c_str());
    return false;
  }
  Measured measured;
  const auto pluginWork = [&] { return decodeWithPlugin(options.plugin, path, readSound); };
  if (!measure(options, movie.label, pluginWork, ffmpegToPcm(options, path, "/dev/null"), measured)) return false;
  const int64_t pluginBytes = measured.report.units;
  const double bytesPerSecond = double(outputRate) * channels * 2;
  const double pluginSound = double(pluginBytes) / bytesPerSecond;
  const double ffmpegSound = double(ffmpegBytes) / bytesPerSecond;
  char amount[32];
  std::snprintf(amount, sizeof amount, "%.1f s", pluginSound);
  printTableRow(movie.label, amount, pluginSound / measured.plugin.seconds, ffmpegSound / measured.ffmpeg.seconds,
                measured.plugin, measured.ffmpeg);
  const int64_t packetBytes =
      (int64_t(movie.packetFrames) * outputRate + movie.sourceRate - 1) / movie.sourceRate * channels * 2;
  const int64_t difference = pluginBytes - int64_t(ffmpegBytes);
  if (difference > packetBytes || difference < -packetBytes) {
    std::fprintf(stderr, "%s: the plug-in delivered %lld bytes, ffmpeg %llu (more than %lld apart)\n",
                 movie.label.c_str(), static_cast<long long>(pluginBytes),
                 static_cast<unsigned long long>(ffmpegBytes), static_cast<long long>(packetBytes));
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  return benchmarkMain(argc, argv, "decode_audio", movies, "sound s/s", benchmark);
}
