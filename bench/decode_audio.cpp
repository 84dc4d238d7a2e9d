// Decoding speed and peak memory of the plug-in's sound against its peers decoding the same movie
// to 16-bit 44.1 kHz PCM, in one run: ten minutes of stereo AAC at 48 kHz (resampled), 16-bit PCM
// and IMA 4:1, as a host reads them (ReadAudio, GetAudioData), decoded by
//   - the plug-in, loaded with dlopen in a forked child, a checksum over every byte;
//   - bench/decode_audio_peer.c, a small C program on the same libraries doing the same work
//     (libavformat, libavcodec, libswresample, the same checksum);
//   - the ffmpeg tool, with its default filter threads and with -filter_threads 1.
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
  return {"-f",
          "lavfi",
          "-i",
          source + ":seed=1",
          "-f",
          "lavfi",
          "-i",
          source + ":seed=2",
          "-filter_complex",
          "[0:a][1:a]amerge=inputs=2[sound]",
          "-map",
          "[sound]"};
}

SoundMovie sound(const std::string& label, const std::string& codec, int rate, int packetFrames, int seconds,
                 std::vector<std::string> codecArgs) {
  std::vector<std::string> args = stereoNoise(rate, seconds);
  args.insert(args.end(), {"-c:a", codec});
  args.insert(args.end(), codecArgs.begin(), codecArgs.end());
  return {label + " " + std::to_string(seconds) + " s",
          codec + "_" + std::to_string(rate) + "_" + std::to_string(seconds) + "s.mov", rate, packetFrames, args};
}

std::vector<SoundMovie> movies(const Options& options) {
  const int seconds = options.quick ? 3 : 600;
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

std::vector<std::string> ffmpegToPcm(const Options& options, const std::string& movie, const std::string& progressFile,
                                     bool oneFilterThread) {
  std::vector<std::string> argv = {options.ffmpeg, "-nostdin", "-v", "error", "-progress", progressFile};
  if (oneFilterThread) argv.insert(argv.end(), {"-filter_threads", "1"});
  argv.insert(argv.end(), {"-i", movie, "-vn", "-f", "s16le", "-ar", "44100", "-y", "/dev/null"});
  return argv;
}

// The ffmpeg tool's side: its bytes of PCM are the muxer's total size in its -progress figures.
Side ffmpegSide(const std::string& name, const std::vector<std::string>& argv, const std::string& progressFile) {
  return {name, nullptr, argv,
          [progressFile](const std::string&) { return ffmpegProgress(progressFile, "total_size"); }};
}

// Decodes one movie every way; false after a message when a side failed or a side's length differs
// from the plug-in's by more than one packet.
bool benchmark(const Options& options, const SoundMovie& movie, const std::string& path) {
  const std::string progress = outputPath(options, "decode_audio_progress.txt");
  const std::vector<Side> sides = {
      {"plug-in (dlopen)", [&] { return decodeWithPlugin(options.plugin, path, readSound); }, {}, nullptr},
      {"C peer", nullptr, {ORVA_BENCH_DECODE_PEER, path}, peerReport},
      ffmpegSide("ffmpeg tool", ffmpegToPcm(options, path, progress, false), progress),
      ffmpegSide("ffmpeg -filter_threads 1", ffmpegToPcm(options, path, progress, true), progress)};
  std::vector<Medians> medians;
  std::vector<DecodeReport> reports;
  if (!measureSides(options, movie.label, sides, medians, reports)) return false;
  const double bytesPerSecond = double(outputRate) * channels * 2;
  std::vector<double> rates;
  for (size_t i = 0; i < sides.size(); ++i)
    rates.push_back(double(reports[i].units) / bytesPerSecond / medians[i].seconds);
  char amount[32];
  std::snprintf(amount, sizeof amount, "%.1f s", double(reports[0].units) / bytesPerSecond);
  printSidesRows(movie.label, amount, sides, rates, medians);
  const int64_t packetBytes =
      (int64_t(movie.packetFrames) * outputRate + movie.sourceRate - 1) / movie.sourceRate * channels * 2;
  bool same = reports[0].units > 0;
  for (size_t i = 1; i < sides.size(); ++i) {
    const int64_t difference = reports[0].units - reports[i].units;
    if (difference > packetBytes || difference < -packetBytes) {
      std::fprintf(stderr, "%s: the plug-in delivered %lld bytes, %s %lld (more than %lld apart)\n",
                   movie.label.c_str(), static_cast<long long>(reports[0].units), sides[i].name.c_str(),
                   static_cast<long long>(reports[i].units), static_cast<long long>(packetBytes));
      same = false;
    }
  }
  return same;
}

}  // namespace

int main(int argc, char** argv) { return benchmarkMain(argc, argv, "decode_audio", movies, "sound s/s", benchmark); }
