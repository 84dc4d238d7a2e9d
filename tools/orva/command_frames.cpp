// orva frames: the movie's pictures as PNG files; orva sheet: a contact sheet of thumbnails.
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "commands.h"
#include "decoder_handle.h"
#include "image_files.h"
#include "options.h"
#include "plugin_host.h"
#include "progress_line.h"

namespace orva::tool {

int runFrames(PluginHost& host, const std::vector<std::string>& args) {
  Options options;
  std::string error;
  double start = 0;
  long long count = -1, every = 1;
  const bool parsed = options.parse(args, {"start", "count", "every"}, {}, error) &&
                      options.number("start", 0.0, start, error) && options.integer("count", -1, count, error) &&
                      options.integer("every", 1, every, error);
  if (parsed && options.positional().size() != 2) error = "usage: orva frames MOVIE DIR [--start S] [--count N] [--every K]";
  if (parsed && error.empty() && (every < 1 || count == 0 || count < -1)) error = "--every and --count want positive numbers";
  if (!error.empty()) {
    std::fprintf(stderr, "orva frames: %s\n", error.c_str());
    return 2;
  }
  const std::string& directory = options.positional()[1];
  mkdir(directory.c_str(), 0777);
  struct stat info {};
  if (stat(directory.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
    std::fprintf(stderr, "orva frames: cannot make the directory %s\n", directory.c_str());
    return 1;
  }
  DecoderHandle movie;
  if (!movie.open(host, options.positional()[0], start, "orva frames")) return 1;
  ORVA_DecoderSession* s = movie.session();
  ORVA_VideoFormat format{};
  s->GetVideoFormat(s, &format);
  ProgressLine progress;
  long long stepped = 0, written = 0;
  while ((count < 0 || written < count) && s->NextVideoFrame(s) == ORVA_OK) {
    if (stepped++ % every != 0) continue;
    const uint8_t* pixels = nullptr;
    int32_t stride = 0;
    s->GetVideoFrame(s, &pixels, &stride);
    const double time = s->GetVideoTime(s);
    char name[64];
    std::snprintf(name, sizeof name, "/frame_%06lld_%.3fs.png", stepped - 1, time);
    if (!writePng(directory + name, pixels, format.width, format.height, stride, error)) {
      std::fprintf(stderr, "orva frames: %s\n", error.c_str());
      return 1;
    }
    ++written;
    progress.show("frame " + std::to_string(stepped - 1) + " at " + std::to_string(time) + " s");
  }
  std::printf("%lld pictures written to %s\n", written, directory.c_str());
  return 0;
}

int runSheet(PluginHost& host, const std::vector<std::string>& args) {
  Options options;
  std::string error;
  long long columns = 4, count = 12, thumbWidth = 160;
  const bool parsed = options.parse(args, {"columns", "count", "width"}, {}, error) &&
                      options.integer("columns", 4, columns, error) && options.integer("count", 12, count, error) &&
                      options.integer("width", 160, thumbWidth, error);
  if (parsed && options.positional().size() != 2) error = "usage: orva sheet MOVIE OUT.png [--columns C] [--count N] [--width W]";
  if (parsed && error.empty() && (columns < 1 || count < 1 || count > 10000 || thumbWidth < 8 || thumbWidth > 4096))
    error = "--columns, --count and --width want sensible positive numbers";
  if (!error.empty()) {
    std::fprintf(stderr, "orva sheet: %s\n", error.c_str());
    return 2;
  }
  DecoderHandle movie;
  if (!movie.open(host, options.positional()[0], 0.0, "orva sheet")) return 1;
  ORVA_DecoderSession* s = movie.session();
  ORVA_VideoFormat format{};
  s->GetVideoFormat(s, &format);
  ORVA_StreamInfo info{};
  s->GetStreamInfo(s, &info);
  if (format.width <= 0 || format.height <= 0) {
    std::fprintf(stderr, "orva sheet: %s has no pictures\n", options.positional()[0].c_str());
    return 1;
  }
  const int32_t width = int32_t(thumbWidth);
  const int32_t height = std::max<int32_t>(1, int32_t(std::lround(double(width) * format.height / format.width)));
  const int32_t gap = 4;
  const int32_t cols = int32_t(std::min(columns, count));
  const int32_t rows = int32_t((count + cols - 1) / cols);
  RgbImage sheet;
  sheet.width = cols * (width + gap) + gap;
  sheet.height = rows * (height + gap) + gap;
  sheet.pixels.assign(size_t(sheet.width) * 3 * size_t(sheet.height), 32);
  ProgressLine progress;
  int32_t placed = 0;
  for (int32_t i = 0; i < count; ++i) {
    const double time = info.duration * double(i) / double(count);
    if (s->Seek(s, time) != ORVA_OK && (info.streams & ORVA_STREAM_AUDIO) == 0) break;
    if (s->NextVideoFrame(s) != ORVA_OK) break;
    const uint8_t* pixels = nullptr;
    int32_t stride = 0;
    s->GetVideoFrame(s, &pixels, &stride);
    const RgbImage thumb = scaleRgb(pixels, format.width, format.height, stride, width, height);
    const int32_t x0 = gap + (i % cols) * (width + gap);
    const int32_t y0 = gap + (i / cols) * (height + gap);
    for (int32_t y = 0; y < height; ++y)
      std::copy_n(thumb.pixels.data() + size_t(y) * width * 3, size_t(width) * 3,
                  sheet.pixels.data() + (size_t(y0 + y) * sheet.width + x0) * 3);
    ++placed;
    progress.show("thumbnail " + std::to_string(i + 1) + " of " + std::to_string(count));
  }
  if (!writePng(options.positional()[1], sheet.pixels.data(), sheet.width, sheet.height, sheet.width * 3, error)) {
    std::fprintf(stderr, "orva sheet: %s\n", error.c_str());
    return 1;
  }
  std::printf("%d thumbnails in %s (%d x %d)\n", placed, options.positional()[1].c_str(), sheet.width, sheet.height);
  return 0;
}

}  // namespace orva::tool
