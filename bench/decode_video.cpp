// Decoding speed and peak memory of the plug-in's pictures against the ffmpeg tool decoding the
// same movie to RGB, in one run: every picture of a 1080p H.264 movie with B-frames, a Motion
// JPEG movie and an MPEG-4 Part 2 movie, as a host reads them (NextVideoFrame, GetVideoFrame).
#include <cstdio>
#include <string>
#include <vector>

#include "bench_common.h"

namespace {

using namespace orva::bench;

struct VideoMovie {
  std::string label;
  std::string fileName;
  int width, height;
  std::vector<std::string> makeArgs;  // for the ffmpeg tool, before the output
};

std::string testPattern(int width, int height, int seconds) {
  return "testsrc2=size=" + std::to_string(width) + "x" + std::to_string(height) + ":rate=25:duration=" +
         std::to_string(seconds);
}

VideoMovie h264(int width, int height, int seconds) {
  const std::string size = std::to_string(width) + "x" + std::to_string(height);
  return {"H.264 " + size + " B-frames", "h264_bframes_" + size + "_" + std::to_string(seconds) + "s.mov", width, height,
          {"-f", "lavfi", "-i", testPattern(width, height, seconds), "-c:v", "libx264", "-preset", "veryfast", "-bf", "2",
           "-pix_fmt", "yuv420p"}};
}

VideoMovie motionJpeg(int width, int height, int seconds) {
  const std::string size = std::to_string(width) + "x" + std::to_string(height);
  return {"Motion JPEG " + size, "mjpeg_" + size + "_" + std::to_string(seconds) + "s.mov", width, height,
          {"-f", "lavfi", "-i", testPattern(width, height, seconds), "-c:v", "mjpeg", "-q:v", "3", "-pix_fmt",
           "yuvj420p"}};
}

VideoMovie mpeg4(int width, int height, int seconds) {
  const std::string size = std::to_string(width) + "x" + std::to_string(height);
  return {"MPEG-4 Part 2 " + size, "mpeg4_" + size + "_" + std::to_string(seconds) + "s.mov", width, height,
          {"-f", "lavfi", "-i", testPattern(width, height, seconds), "-c:v", "mpeg4", "-q:v", "4"}};
}

std::vector<VideoMovie> movies(bool quick) {
  if (quick) return {h264(320, 240, 2), motionJpeg(160, 120, 2), mpeg4(352, 288, 2)};
  return {h264(1920, 1080, 20), motionJpeg(640, 480, 60), mpeg4(1280, 720, 30)};
}

// Every picture, as a host reads them; the checksum reads every byte of every picture.
int32_t readPictures(ORVA_DecoderSession* s, DecodeReport& report) {
  ORVA_VideoFormat format{};
  s->GetVideoFormat(s, &format);
  int32_t result;
  while ((result = s->NextVideoFrame(s)) == ORVA_OK) {
    const uint8_t* pixels = nullptr;
    int32_t stride = 0;
    s->GetVideoFrame(s, &pixels, &stride);
    report.checksum = addChecksum(report.checksum, pixels, size_t(stride) * size_t(format.height));
    ++report.units;
  }
  return result == ORVA_ERR_END_OF_STREAM ? ORVA_OK : result;
}

std::vector<std::string> ffmpegToRgb(const Options& options, const std::string& movie, const std::string& output) {
  return {options.ffmpeg, "-nostdin", "-v", "error", "-i", movie, "-f", "rawvideo", "-pix_fmt", "rgb24", "-y", output};
}

// Decodes one movie both ways; false after a message when a side failed or their frame counts differ.
bool benchmark(const Options& options, const VideoMovie& movie, const std::string& path) {
  uint64_t ffmpegBytes = 0;
  const uint64_t frameBytes = uint64_t(movie.width) * uint64_t(movie.height) * 3;
  if (!captureOutput(ffmpegToRgb(options, path, "-"), ffmpegBytes) || ffmpegBytes % frameBytes != 0) {
    std::fprintf(stderr, "%s: ffmpeg's decode to RGB failed or is not whole pictures\n", movie.label.c_str());
    return false;
  }
  const int64_t ffmpegFrames = int64_t(ffmpegBytes / frameBytes);
  Measured measured;
  const auto pluginWork = [&] { return decodeWithPlugin(options.plugin, path, readPictures); };
  if (!measure(options, movie.label, pluginWork, ffmpegToRgb(options, path, "/dev/null"), measured)) return false;
  const int64_t frames = measured.report.units;
  printTableRow(movie.label, std::to_string(frames) + " frames", double(frames) / measured.plugin.seconds,
                double(ffmpegFrames) / measured.ffmpeg.seconds, measured.plugin, measured.ffmpeg);
  if (frames != ffmpegFrames) {
    std::fprintf(stderr, "%s: the plug-in delivered %lld pictures, ffmpeg %lld\n", movie.label.c_str(),
                 static_cast<long long>(frames), static_cast<long long>(ffmpegFrames));
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  return benchmarkMain(argc, argv, "decode_video", movies, "frames/s", benchmark);
}
