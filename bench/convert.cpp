// Speed and peak memory of the whole conversion, `orva convert IN OUT.mov` (the host tool: the
// plug-in's decoder feeding its encoder at video quality 0.5 and audio quality 0.8, IMA 4:1),
// against the ffmpeg tool doing the same conversion to MPEG-4 Part 2 at the plug-in's bit rate and
// IMA 4:1 (directly, and through rgb24 as the plug-in's host does), in one run: a 1080p H.264 movie with B-frames and
// AAC, and a 640x480 Motion JPEG movie with 16-bit PCM, both made once by the ffmpeg tool.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "bench_common.h"

namespace {

using namespace orva::bench;

constexpr int kFrameRate = 25;

struct SourceMovie {
  std::string label;
  std::string fileName;
  int width, height;
  int soundPacketFrames;  // of the source's sound: how far the two outputs' sound may differ
  std::vector<std::string> makeArgs;
};

std::vector<std::string> pictureAndSound(int width, int height, int seconds) {
  const std::string size = std::to_string(width) + "x" + std::to_string(height);
  const std::string duration = std::to_string(seconds);
  return {
      "-f", "lavfi", "-i", "testsrc2=size=" + size + ":rate=" + std::to_string(kFrameRate) + ":duration=" + duration,
      "-f", "lavfi", "-i", "aevalsrc=exprs=0.2*(random(0)*2-1)|0.2*(random(1)*2-1):s=44100:d=" + duration};
}

SourceMovie h264Aac(int width, int height, int seconds) {
  const std::string size = std::to_string(width) + "x" + std::to_string(height);
  std::vector<std::string> args = pictureAndSound(width, height, seconds);
  args.insert(args.end(), {"-c:v", "libx264", "-preset", "veryfast", "-bf", "2", "-pix_fmt", "yuv420p", "-c:a", "aac",
                           "-b:a", "192k"});
  return {"H.264 " + size + " B-frames + AAC",
          "convert_h264_aac_" + size + "_" + std::to_string(seconds) + "s.mov",
          width,
          height,
          1024,
          args};
}

SourceMovie motionJpegPcm(int width, int height, int seconds) {
  const std::string size = std::to_string(width) + "x" + std::to_string(height);
  std::vector<std::string> args = pictureAndSound(width, height, seconds);
  args.insert(args.end(), {"-c:v", "mjpeg", "-q:v", "3", "-pix_fmt", "yuvj420p", "-c:a", "pcm_s16le"});
  return {"Motion JPEG " + size + " + PCM",
          "convert_mjpeg_pcm_" + size + "_" + std::to_string(seconds) + "s.mov",
          width,
          height,
          1,
          args};
}

std::vector<SourceMovie> movies(const Options& options) {
  if (options.quick) return {h264Aac(320, 240, 1), motionJpegPcm(160, 120, 1)};
  return {h264Aac(1920, 1080, 10), motionJpegPcm(640, 480, 20)};
}

// Converts one movie both ways; false after a message when a side failed, the outputs hold
// different numbers of frames or their sound differs by more than one packet of the source.
bool benchmark(const Options& options, const SourceMovie& movie, const std::string& path) {
  const std::string size = std::to_string(movie.width) + "x" + std::to_string(movie.height);
  const std::string pluginOutput = outputPath(options, "convert_orva_" + size + ".mov");
  const std::string ffmpegOutput = outputPath(options, "convert_ffmpeg_" + size + ".mov");
  const std::string rgbOutput = outputPath(options, "convert_ffmpeg_rgb24_" + size + ".mov");
  // ffmpeg needs no colour conversion from yuv420p to yuv420p; the plug-in's host gets RGB pictures
  // and hands RGB frames back. The third side makes ffmpeg go through rgb24 as well.
  const auto ffmpeg = [&](const std::vector<std::string>& filter, const std::string& output) {
    std::vector<std::string> argv = {options.ffmpeg, "-nostdin", "-v", "error", "-i", path};
    argv.insert(argv.end(), filter.begin(), filter.end());
    argv.insert(argv.end(), {"-c:v", "mpeg4", "-g", "12", "-bf", "0", "-b:v",
                             std::to_string(pluginVideoBitRate(movie.width, movie.height, kFrameRate)), "-c:a",
                             "adpcm_ima_qt", "-y", output});
    return argv;
  };
  const std::vector<Side> sides = {
      {"orva convert", nullptr, {ORVA_BENCH_TOOL, "--plugin", options.plugin, "-y", "convert", path, pluginOutput}},
      {"ffmpeg tool", nullptr, ffmpeg({}, ffmpegOutput)},
      {"ffmpeg tool, through rgb24", nullptr, ffmpeg({"-vf", "format=rgb24"}, rgbOutput)}};
  std::vector<Medians> medians;
  std::vector<DecodeReport> reports;
  if (!measureSides(options, movie.label, sides, medians, reports)) return false;
  const std::vector<std::string> outputs = {pluginOutput, ffmpegOutput, rgbOutput};
  std::vector<int64_t> frames, sound, sizes;
  std::vector<double> rates;
  for (size_t i = 0; i < sides.size(); ++i) {
    frames.push_back(probePackets(options, outputs[i], "v:0"));
    sound.push_back(decodedSoundBytes(options, outputs[i]));
    sizes.push_back(fileBytes(outputs[i]));
    rates.push_back(double(frames[i]) / medians[i].seconds);
  }
  printSidesRows(movie.label, std::to_string(frames[0]) + " frames", sides, rates, medians, sizes);
  bool same = true;
  const int64_t packetBytes = int64_t(std::max(movie.soundPacketFrames, 64)) * 4;
  for (size_t i = 1; i < sides.size(); ++i) {
    if (frames[0] <= 0 || frames[i] != frames[0]) {
      std::fprintf(stderr, "%s: orva wrote %lld frames, %s %lld\n", movie.label.c_str(),
                   static_cast<long long>(frames[0]), sides[i].name.c_str(), static_cast<long long>(frames[i]));
      same = false;
    }
    const int64_t difference = sound[0] - sound[i];
    if (sound[0] <= 0 || sound[i] <= 0 || difference > packetBytes || difference < -packetBytes) {
      std::fprintf(stderr, "%s: orva wrote %lld bytes of sound, %s %lld (more than %lld apart)\n", movie.label.c_str(),
                   static_cast<long long>(sound[0]), sides[i].name.c_str(), static_cast<long long>(sound[i]),
                   static_cast<long long>(packetBytes));
      same = false;
    }
  }
  return same;
}

}  // namespace

int main(int argc, char** argv) {
  return benchmarkMain(argc, argv, "convert", movies, "frames/s", benchmark, printSidesHeader);
}
