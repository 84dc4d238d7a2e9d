// orva frames: the movie's pictures as PNG files; orva sheet: a contact sheet of thumbnails.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>

#include "checks.h"
#include "commands.h"
#include "decoder_handle.h"
#include "image_files.h"
#include "plugin_host.h"
#include "progress.h"

namespace orva::tool {
namespace {

struct FramesRequest {
  std::string movie;
  std::string directory;
  double start = 0;
  long long count = -1;
  long long every = 1;
};

struct SheetRequest {
  std::string movie;
  std::string output;
  long long columns = 4;
  long long count = 12;
  long long width = 160;
};

// Opens the movie and checks that it has pictures to give from start on; prints why not.
bool openPictures(DecoderHandle& movie, PluginHost& host, const std::string& path, double start, const char* command,
                  ORVA_VideoFormat& format, ORVA_StreamInfo& info) {
  if (!movie.open(host, path, start, command)) return false;
  ORVA_DecoderSession* s = movie.session();
  s->GetVideoFormat(s, &format);
  s->GetStreamInfo(s, &info);
  if (format.width <= 0 || format.height <= 0) {
    std::fprintf(stderr, "%s: %s has no pictures\n", command, path.c_str());
    return false;
  }
  // The plug-in gives a movie box of blank pictures for a video codec it does not decode.
  if (const TrackFacts* undecoded = movie.facts().undecodedVideo()) {
    std::fprintf(stderr, "%s: %s has no pictures: video codec '%s'%s is not decoded\n", command, path.c_str(),
                 undecoded->codec.c_str(), undecoded->codecName.empty() ? "" : (" (" + undecoded->codecName + ")").c_str());
    return false;
  }
  if (start > 0 && start >= info.duration) {
    std::fprintf(stderr, "%s: --start %g is past the end of %s (%.3f s)\n", command, start, path.c_str(), info.duration);
    return false;
  }
  return true;
}

// The movie time up to which pictures can be trusted: where the first picture past the end of a
// cut file would begin (later pictures repeat the last whole one), else the movie's end.
double picturesUntil(DecoderHandle& movie) {
  const double missing = movie.facts().missingFrom("video");
  return missing >= 0 ? missing : INFINITY;
}

int runFrames(PluginHost& host, const FramesRequest& request) {
  const char* command = "orva frames";
  DecoderHandle movie;
  ORVA_VideoFormat format{};
  ORVA_StreamInfo info{};
  if (!openPictures(movie, host, request.movie, request.start, command, format, info)) return kExitFailure;
  const bool cut = movie.warnOfMissingSamples(command);
  const double until = picturesUntil(movie);
  // Made only now that the movie is known to give pictures; removed again if none is written.
  const bool made = mkdir(request.directory.c_str(), 0777) == 0;
  struct stat status {};
  if (stat(request.directory.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) {
    std::fprintf(stderr, "%s: cannot make the directory %s\n", command, request.directory.c_str());
    return kExitFailure;
  }
  ORVA_DecoderSession* s = movie.session();
  ProgressBar progress("s");
  long long stepped = 0, written = 0;
  bool stoppedAtCut = false;
  std::string error;
  while (request.count < 0 || written < request.count) {
    if (s->NextVideoFrame(s) != ORVA_OK) break;
    const double time = s->GetVideoTime(s);
    if (time >= until - 1e-9) {
      stoppedAtCut = true;
      break;
    }
    if (stepped++ % request.every != 0) continue;
    const uint8_t* pixels = nullptr;
    int32_t stride = 0;
    s->GetVideoFrame(s, &pixels, &stride);
    char name[64];
    std::snprintf(name, sizeof name, "/frame_%06lld_%.3fs.png", stepped - 1, time);
    if (!writePng(request.directory + name, pixels, format.width, format.height, stride, error)) {
      progress.clear();
      std::fprintf(stderr, "%s: %s (%lld pictures were written)\n", command, error.c_str(), written);
      if (written == 0 && made) rmdir(request.directory.c_str());
      return kExitFailure;
    }
    ++written;
    progress.show(time - request.start, info.duration - request.start);
  }
  progress.clear();
  if (written == 0 && made) rmdir(request.directory.c_str());
  if (written == 0) {
    std::fprintf(stderr, "%s: %s gave no pictures from %g s on\n", command, request.movie.c_str(), request.start);
    return kExitFailure;
  }
  std::printf("%lld pictures written to %s\n", written, request.directory.c_str());
  if (stoppedAtCut || cut) {
    std::fprintf(stderr, "%s: warning: only the pictures before %.3f s are in the file; %lld written\n", command,
                 std::isfinite(until) ? until : info.duration, written);
    return kExitFailure;
  }
  if (request.count > 0 && written < request.count) {
    std::fprintf(stderr, "%s: warning: %lld pictures asked for, the movie has %lld from %g s on\n", command,
                 request.count, written, request.start);
    return kExitFailure;
  }
  return kExitSuccess;
}

int runSheet(PluginHost& host, const SheetRequest& request) {
  const char* command = "orva sheet";
  DecoderHandle movie;
  ORVA_VideoFormat format{};
  ORVA_StreamInfo info{};
  if (!openPictures(movie, host, request.movie, 0.0, command, format, info)) return kExitFailure;
  const bool cut = movie.warnOfMissingSamples(command);
  // The thumbnails are spread over the pictures, not over sound that goes on after them, and
  // only over the part of a cut file that is there.
  double span = info.duration;
  if (const double videoEnd = movie.facts().videoEnd(); videoEnd > 0) span = std::min(span, videoEnd);
  span = std::min(span, picturesUntil(movie));
  ORVA_DecoderSession* s = movie.session();
  const int32_t count = int32_t(request.count);
  const int32_t width = int32_t(request.width);
  const int32_t height = std::max<int32_t>(1, int32_t(std::lround(double(width) * format.height / format.width)));
  const int32_t gap = 4;
  const int32_t cols = int32_t(std::min(request.columns, request.count));
  const int32_t rows = (count + cols - 1) / cols;
  RgbImage sheet;
  sheet.width = cols * (width + gap) + gap;
  sheet.height = rows * (height + gap) + gap;
  sheet.pixels.assign(size_t(sheet.width) * 3 * size_t(sheet.height), 32);
  ProgressBar progress("thumbnails");
  int32_t placed = 0;
  for (int32_t i = 0; i < count; ++i) {
    const double time = span * double(i) / double(count);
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
    progress.show(placed, count);
  }
  progress.clear();
  if (placed == 0) {
    std::fprintf(stderr, "%s: %s gave no pictures\n", command, request.movie.c_str());
    return kExitFailure;
  }
  std::string error;
  if (!writePng(request.output, sheet.pixels.data(), sheet.width, sheet.height, sheet.width * 3, error)) {
    std::fprintf(stderr, "%s: %s\n", command, error.c_str());
    return kExitFailure;
  }
  // On standard output the picture is the output: the summary goes to standard error.
  std::fprintf(request.output == "-" ? stderr : stdout, "%d thumbnails in %s (%d x %d)\n", placed,
               request.output == "-" ? "standard output" : request.output.c_str(), sheet.width, sheet.height);
  if (placed < count) {
    std::fprintf(stderr, "%s: warning: %d thumbnails asked for, %d placed\n", command, count, placed);
    return kExitFailure;
  }
  return cut ? kExitFailure : kExitSuccess;
}

}  // namespace

Runner defineFrames(CLI::App& command) {
  auto request = std::make_shared<FramesRequest>();
  command.add_option("MOVIE", request->movie, "the movie (.mov or .qt)")->required()->type_name("");
  command.add_option("DIR", request->directory, "the folder for the PNG files, made if missing")->required()->type_name("");
  command.add_option("--start", request->start, "seconds into the movie to begin at (default 0)")
      ->type_name("S")->check(numberIn(0, 1e9));
  command.add_option("--count", request->count, "at most this many pictures (default all)")->type_name("N")->check(wholeNumberIn(1, 1000000000));
  command.add_option("--every", request->every, "every K-th picture (default 1)")->type_name("K")->check(wholeNumberIn(1, 1000000000));
  command.footer("Files are named frame_NNNNNN_T.TTTs.png, by picture number and time. Fewer pictures than asked, "
                 "or a movie cut short, is a warning and exit status 1; the pictures written are kept.");
  return [request](PluginHost& host) { return runFrames(host, *request); };
}

Runner defineSheet(CLI::App& command) {
  auto request = std::make_shared<SheetRequest>();
  command.add_option("MOVIE", request->movie, "the movie (.mov or .qt)")->required()->type_name("");
  command.add_option("OUT", request->output, "the PNG file to write, or - for standard output")->required()->type_name("");
  command.add_option("--columns", request->columns, "thumbnails per row (default 4)")->type_name("C")->check(wholeNumberIn(1, 100));
  command.add_option("--count", request->count, "thumbnails, spread evenly over the pictures (default 12)")
      ->type_name("N")->check(wholeNumberIn(1, 10000));
  command.add_option("--width", request->width, "width of a thumbnail in pixels (default 160)")
      ->type_name("W")->check(wholeNumberIn(8, 4096));
  return [request](PluginHost& host) { return runSheet(host, *request); };
}

}  // namespace orva::tool
