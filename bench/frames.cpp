// Speed and peak memory of `orva frames IN DIR` (the host tool: the plug-in's pictures written as
// PNG files) against the ffmpeg tool writing the same pictures as PNG files (image2, rgb24 as the
// plug-in delivers), in one run: a 1280x720 H.264 movie and a 640x480 Motion JPEG movie, made once
// by the ffmpeg tool.
#include <filesystem>
#include <string>
#include <vector>

#include "bench_common.h"

namespace {

using namespace orva::bench;
namespace fs = std::filesystem;

struct SourceMovie {
  std::string label;
  std::string fileName;
  std::vector<std::string> makeArgs;
};

SourceMovie movie(const std::string& codec, int width, int height, int seconds, std::vector<std::string> codecArgs) {
  const std::string size = std::to_string(width) + "x" + std::to_string(height);
  std::vector<std::string> args = {"-f", "lavfi", "-i",
                                   "testsrc2=size=" + size + ":rate=25:duration=" + std::to_string(seconds)};
  args.insert(args.end(), codecArgs.begin(), codecArgs.end());
  return {codec + " " + size, "frames_" + codec + "_" + size + "_" + std::to_string(seconds) + "s.mov", args};
}

std::vector<SourceMovie> movies(const Options& options) {
  const std::vector<std::string> h264 = {"-c:v", "libx264", "-preset", "veryfast", "-pix_fmt", "yuv420p"};
  const std::vector<std::string> mjpeg = {"-c:v", "mjpeg", "-q:v", "3", "-pix_fmt", "yuvj420p"};
  if (options.quick) return {movie("H.264", 320, 240, 1, h264)};
  return {movie("H.264", 1280, 720, 10, h264), movie("MJPEG", 640, 480, 10, mjpeg)};
}

int64_t filesIn(const std::string& folder) {
  int64_t count = 0;
  for (const auto& entry : fs::directory_iterator(folder)) count += entry.is_regular_file();
  return count;
}

bool benchmark(const Options& options, const SourceMovie& movie, const std::string& path) {
  const std::string ours = outputPath(options, "frames_orva");
  const std::string theirs = outputPath(options, "frames_ffmpeg");
  fs::remove_all(ours);
  fs::remove_all(theirs);
  fs::create_directories(theirs);
  const std::vector<Side> sides = {
      {"orva frames", nullptr, {ORVA_BENCH_TOOL, "--plugin", options.plugin, "-y", "-q", "frames", path, ours}},
      {"ffmpeg tool",
       nullptr,
       {options.ffmpeg, "-nostdin", "-v", "error", "-y", "-i", path, "-pix_fmt", "rgb24", theirs + "/%06d.png"}}};
  std::vector<Medians> medians;
  std::vector<DecodeReport> reports;
  if (!measureSides(options, movie.label, sides, medians, reports)) return false;
  const std::vector<int64_t> counts = {filesIn(ours), filesIn(theirs)};
  std::vector<double> rates;
  for (size_t i = 0; i < sides.size(); ++i) rates.push_back(double(counts[i]) / medians[i].seconds);
  printSidesRows(movie.label, std::to_string(counts[0]) + " pictures", sides, rates, medians);
  if (counts[0] <= 0 || counts[0] != counts[1]) {
    std::fprintf(stderr, "%s: orva wrote %lld pictures, ffmpeg %lld\n", movie.label.c_str(), (long long)counts[0],
                 (long long)counts[1]);
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) { return benchmarkMain(argc, argv, "frames", movies, "pictures/s", benchmark); }
