// Speed and peak memory of the whole conversion, `orva convert IN OUT.mov` (the host tool: the
// plug-in's decoder feeding its encoder at video quality 0.5 and audio quality 0.8, IMA 4:1),
// against the ffmpeg tool doing the same conversion to MPEG-4 Part 2 at the plug-in's bit rate and
// IMA 4:1, in one run: a 1080p H.264 movie with B-frames and AAC, and a 640x480 Motion JPEG movie
// with 16-bit PCM, both made once by the ffmpeg tool.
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
  return {"-f", "lavfi", "-i", "testsrc2=size=" + size + ":rate=" + std::to_string(kFrameRate) + ":duration=" + duration,
          "-f", "lavfi", "-i",
          "aevalsrc=exprs=0.2*(random(0)*2-1)|0.2*(random(1)*2-1):s=44100:d=" + duration};
}

SourceMovie h264Aac(int width, int height, int seconds) {
  const std::string size = std::to_string(width) + "x" + std::to_string(height);
  std::vector<std::string> args = pictureAndSound(width, height, seconds);
  args.insert(args.end(), {"-c:v", "libx264", "-preset", "veryfast", "-bf", "2", "-pix_fmt", "yuv420p", "-c:a", "aac",
                           "-b:a", "192k"});
  return {"H.264 " + size + " B-frames + AAC", "convert_h264_aac_" + size + "_" + std::to_string(seconds) + "s.mov",
          width, height, 1024, args};
}

SourceMovie motionJpegPcm(int width, int height, int seconds) {
  const std::string size = std::to_string(width) + "x" + std::to_string(height);
  std::vector<std::string> args = pictureAndSound(width, height, seconds);
  args.insert(args.end(), {"-c:v", "mjpeg", "-q:v", "3", "-pix_fmt", "yuvj420p", "-c:a", "pcm_s16le"});
  return {"Motion JPEG " + size + " + PCM", "convert_mjpeg_pcm_" + size + "_" + std::to_string(seconds) + "s.mov",
          width, height, 1, args};
}

std::vector<SourceMovie> movies(bool quick) {
  if (quick) return {h264Aac(320, 240, 1), motionJpegPcm(160, 120, 1)};
  return {h264Aac(1920, 1080, 10), motionJpegPcm(640, 480, 20)};
}

// Converts one movie both ways; false after a message when a side failed, the outputs hold
// different numbers of frames or their sound differs by more than one packet of the source.
bool benchmark(const Options& options, const SourceMovie& movie, const std::string& path) {
  const std::string size = std::to_string(movie.width) + "x" + std::to_string(movie.height);
  const std::string pluginOutput = outputPath(options, "convert_orva_" + size + ".mov");
  const std::string ffmpegOutput = outputPath(options, "convert_ffmpeg_" + size + ".mov");
  const std::vector<Side> sides = {
      {"orva convert", nullptr, {ORVA_BENCH_TOOL, "--plugin", options.plugin, "convert", path, pluginOutput}},
      {"ffmpeg tool",
       nullptr,
       {options.ffmpeg, "-nostdin", "-v", "error", "-i", path, "-c:v", "mpeg4", "-g", "12", "-bf", "0", "-b:v",
        std::to_string(pluginVideoBitRate(movie.width, movie.height, kFrameRate)), "-c:a", "adpcm_ima_qt", "-y", ffmpegOutput}}};
  std::vector<Medians> medians;
  std::vector<DecodeReport> reports;
  if (!measureSides(options, movie.label, sides, medians, reports)) return false;
  const int64_t pluginFrames = probePackets(options, pluginOutput, "v:0");
  const int64_t ffmpegFrames = probePackets(options, ffmpegOutput, "v:0");
  const int64_t pluginSound = decodedSoundBytes(options, pluginOutput);
  const int64_t ffmpegSound = decodedSoundBytes(options, ffmpegOutput);
  const std::vector<double> rates = {double(pluginFrames) / medians[0].seconds, double(ffmpegFrames) / medians[1].seconds};
  printSidesRows(movie.label, std::to_string(pluginFrames) + " frames", sides, rates, medians,
                 {fileBytes(pluginOutput), fileBytes(ffmpegOutput)});
  bool same = true;
  if (pluginFrames <= 0 || pluginFrames != ffmpegFrames) {
    std::fprintf(stderr, "%s: orva wrote %lld frames, ffmpeg %lld\n", movie.label.c_str(),
                 static_cast<long long>(pluginFrames), static_cast<long long>(ffmpegFrames));
    same = false;
  }
  const int64_t packetBytes = int64_t(std::max(movie.soundPacketFrames, 64)) * 4;
  const int64_t difference = pluginSound - ffmpegSound;
  if (pluginSound <= 0 || ffmpegSound <= 0 || difference > packetBytes || difference < -packetBytes) {
    std::fprintf(stderr, "%s: orva wrote %lld bytes of sound, ffmpeg %lld (more than %lld apart)\n", movie.label.c_str(),
                 static_cast<long long>(pluginSound), static_cast<long long>(ffmpegSound),
                 static_cast<long long>(packetBytes));
    same = false;
  }
  return same;
}

}  // namespace

int main(int argc, char** argv) {
  return benchmarkMain(argc, argv, "convert", movies, "frames/s", benchmark, printSidesHeader);
}
