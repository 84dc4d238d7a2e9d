// Encoding speed and peak memory of the plug-in's video track against its peers, in one run: the
// same raw rgb24 frames (testsrc2, made once by the ffmpeg tool) compressed as MPEG-4 Part 2 at
// the bit rate the plug-in targets at video quality 0.5, by
//   - the plug-in, loaded with dlopen in a forked child that reads the frames from the file into
//     the encoder's frame buffer, writing a .mov;
//   - bench/encode_video_peer.c, a small C program on the same libraries (libswscale rgb24 to
//     yuv420p, libavcodec's mpeg4 encoder with the plug-in's settings), writing the packets to a
//     raw file, no container;
//   - the ffmpeg tool, writing a .mov.
#include <algorithm>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "bench_common.h"

namespace {

using namespace orva::bench;

constexpr int kFrameRate = 25;

struct RawFrames {
  std::string label;
  std::string fileName;
  int width, height;
  std::vector<std::string> makeArgs;  // for the ffmpeg tool, before the output
};

RawFrames rawFrames(int width, int height, int seconds) {
  const std::string size = std::to_string(width) + "x" + std::to_string(height);
  return {"testsrc2 " + size + " rgb24",
          "testsrc2_" + size + "_" + std::to_string(seconds) + "s.rgb",
          width,
          height,
          {"-f", "lavfi", "-i",
           "testsrc2=size=" + size + ":rate=" + std::to_string(kFrameRate) + ":duration=" + std::to_string(seconds),
           "-f", "rawvideo", "-pix_fmt", "rgb24"}};
}

std::vector<RawFrames> inputs(const Options& options) {
  if (options.quick) return {rawFrames(176, 144, 1), rawFrames(320, 240, 1)};
  return {rawFrames(640, 480, 10), rawFrames(1920, 1080, 8)};
}

// The plug-in's threads for a picture of this height: one for eight rows of macroblocks, at
// least one, at most eight and the processors. The C peer is given the same.
int pluginThreads(int height) {
  const int cores = int(std::max(1u, std::thread::hardware_concurrency()));
  return std::clamp(((height + 15) / 16) / 8, 1, std::min(cores, 8));
}

// The frame source of the plug-in's child: the next frame of the file, row by row into the
// encoder's buffer (a single read when the rows are not padded).
int32_t ORVA_CALL nextFrame(void* user, ORVA_EncoderSession*, uint8_t* frame, int32_t stride) {
  SourceFile& file = *static_cast<SourceFile*>(user);
  const size_t rowBytes = size_t(file.width) * 3;
  if (size_t(stride) == rowBytes) {
    const size_t bytes = rowBytes * size_t(file.height);
    if (readUpTo(file.fd, frame, bytes) != bytes) return 1;
  } else {
    for (int y = 0; y < file.height; ++y)
      if (readUpTo(file.fd, frame + size_t(y) * size_t(stride), rowBytes) != rowBytes) return 1;
  }
  ++file.report.units;
  return 0;
}

// Encodes one file of frames all three ways; false after a message when a side failed or the
// three outputs do not hold the same number of frames.
bool benchmark(const Options& options, const RawFrames& input, const std::string& path) {
  const int64_t frameBytes = int64_t(input.width) * input.height * 3;
  const int64_t inputFrames = fileBytes(path) / frameBytes;
  const std::string size = std::to_string(input.width) + "x" + std::to_string(input.height);
  const std::string bitRate = std::to_string(pluginVideoBitRate(input.width, input.height, kFrameRate));
  const std::string pluginOutput = outputPath(options, "encode_video_plugin_" + size + ".mov");
  const std::string peerOutput = outputPath(options, "encode_video_peer_" + size + ".m4v");
  const std::string ffmpegOutput = outputPath(options, "encode_video_ffmpeg_" + size + ".mov");
  const int threads = pluginThreads(input.height);
  const std::vector<Side> sides = {
      {"plug-in (dlopen)",
       [&] {
         return encodeFileWithPlugin(options.plugin, path, pluginOutput,
                                     encodeFormat(input.width, input.height, kFrameRate, 0, 0, 0.5, 0.8), nextFrame,
                                     nullptr, input.width, input.height);
       },
       {}},
      {"C peer, " + std::to_string(threads) + (threads == 1 ? " thread" : " threads"),
       nullptr,
       {ORVA_BENCH_VIDEO_PEER, std::to_string(input.width), std::to_string(input.height), path, peerOutput, bitRate,
        std::to_string(threads)}},
      {"ffmpeg tool", nullptr, {options.ffmpeg, "-nostdin",  "-v",   "error", "-f", "rawvideo",
                                "-pix_fmt",     "rgb24",     "-s",   size,    "-r", std::to_string(kFrameRate),
                                "-i",           path,        "-c:v", "mpeg4", "-g", "12",
                                "-bf",          "0",         "-b:v", bitRate, "-f", "mov",
                                "-y",           ffmpegOutput}}};
  std::vector<Medians> medians;
  std::vector<DecodeReport> reports;
  if (!measureSides(options, input.label, sides, medians, reports)) return false;
  const std::vector<std::string> outputs = {pluginOutput, peerOutput, ffmpegOutput};
  std::vector<double> rates;
  std::vector<int64_t> sizes;
  bool same = reports[0].units == inputFrames;
  for (size_t i = 0; i < sides.size(); ++i) {
    const int64_t frames = probePackets(options, outputs[i], "v:0", i == 1 ? "m4v" : "");
    if (frames != inputFrames) {
      std::fprintf(stderr, "%s: %s wrote %lld frames of %lld\n", input.label.c_str(), sides[i].name.c_str(),
                   static_cast<long long>(frames), static_cast<long long>(inputFrames));
      same = false;
    }
    rates.push_back(double(inputFrames) / medians[i].seconds);
    sizes.push_back(fileBytes(outputs[i]));
  }
  printSidesRows(input.label, std::to_string(inputFrames) + " frames", sides, rates, medians, sizes);
  return same;
}

}  // namespace

int main(int argc, char** argv) {
  return benchmarkMain(argc, argv, "encode_video", inputs, "frames/s", benchmark, printSidesHeader);
}
