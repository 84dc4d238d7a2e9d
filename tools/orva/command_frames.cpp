// orva frames: the movie's pictures as PNG files; orva sheet: a contact sheet of thumbnails.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "checks.h"
#include "commands.h"
#include "decoder_handle.h"
#include "image_files.h"
#include "interruption.h"
#include "output_policy.h"
#include "picture_steps.h"
#include "picture_writers.h"
#include "plugin_host.h"
#include "progress.h"
#include "tool_options.h"

namespace orva::tool {
namespace {

// Steps through a movie's pictures and writes them either as numbered PNG files or as one sheet of
// thumbnails. Both commands go through openPictures first, which refuses a movie without usable
// pictures, and both use picturesUntil to stay within the part of a cut file that is there.
// runFrames walks forward picture by picture and hands the kept ones to PictureWriters, which must
// be finished before its count of written files is final. runSheet seeks to evenly spaced times,
// collects scaled thumbnails in memory, and writes a single image at the end. Missing or
// undecodable pictures turn the exit status into a failure even though the output is kept.
struct FramesRequest {
  std::string movie;
  std::string directory;
  double start = 0;
  // A negative count means no limit. The option accepts only 1 and up, so this value comes from
  // the default alone.
  long long count = -1;
  long long every = 1;
};

// The option ranges bound these numbers (at most 10000 cells, 4096 pixels of width), which is why
// runSheet can narrow them to int32_t without loss.
struct SheetRequest {
  std::string movie;
  std::string output;
  long long columns = 4;
  long long count = 12;
  long long width = 160;
  bool labels = false;
};

// Labels grow with the thumbnails: 5x7 pixels a character up to 240 pixels wide.
int32_t labelScale(int32_t thumbnailWidth) { return std::max(1, thumbnailWidth / 240); }

// Opens the movie and checks that it has pictures to give from start on; prints why not.
bool openPictures(DecoderHandle& movie, PluginHost& host, const std::string& path, double start, const char* command,
                  ORVA_VideoFormat& format, ORVA_StreamInfo& info) {
  if (!movie.open(host, path, start, command)) return false;
  ORVA_DecoderSession* s = movie.session();
  s->GetVideoFormat(s, &format);
  s->GetStreamInfo(s, &info);
  // Callers pass zeroed structures, so a format that was never filled in is refused here too.
  // runSheet later divides by the width and relies on this test.
  if (format.width <= 0 || format.height <= 0) {
    std::fprintf(stderr, "%s: %s has no pictures\n", command, path.c_str());
    return false;
  }
  // The plug-in gives a movie box of blank pictures for a video codec it does not decode.
  if (const TrackFacts* undecoded = movie.facts().undecodedVideo()) {
    std::fprintf(stderr, "%s: %s has no pictures: video codec '%s'%s is not decoded\n", command, path.c_str(),
                 undecoded->codec.c_str(),
                 undecoded->codecName.empty() ? "" : (" (" + undecoded->codecName + ")").c_str());
    return false;
  }
  // A start equal to the duration is refused as well: with a movie of 12.5 s, --start 12.5 has
  // nothing left to show. A start of 0 skips the test, so a movie that reports no duration still
  // gets its chance.
  if (start > 0 && start >= info.duration) {
    std::fprintf(stderr, "%s: --start %g is past the end of %s (%.3f s)\n", command, start, path.c_str(),
                 info.duration);
    return false;
  }
  return true;
}

// The movie time up to which pictures can be trusted: where the first picture past the end of a
// cut file would begin (later pictures repeat the last whole one), else the movie's end.
double picturesUntil(DecoderHandle& movie) {
  // A negative answer means no picture is missing. Infinity then needs no special case in the
  // callers: the time comparison in runFrames is never true, and std::min in runSheet leaves the
  // span as it is.
  const double missing = movie.facts().missingFrom("video");
  return missing >= 0 ? missing : INFINITY;
}

// Everything that can refuse the job comes before the directory is made. After the loop the
// outcomes are tested in order of weight: a write failure, an interruption, no pictures at all, a
// cut file, and last too few pictures.
int runFrames(PluginHost& host, const FramesRequest& request) {
  const char* command = "orva frames";
  if (!mayWriteInto(request.directory, "frame_", command)) return kExitFailure;
  DecoderHandle movie;
  ORVA_VideoFormat format{};
  ORVA_StreamInfo info{};
  if (!openPictures(movie, host, request.movie, request.start, command, format, info)) return kExitFailure;
  const bool cut = movie.warnOfMissingSamples(command);
  const double until = picturesUntil(movie);
  // Made only now that the movie is known to give pictures; removed again if none is written.
  const bool made = mkdir(request.directory.c_str(), 0777) == 0;
  struct stat status {};
  // mkdir also fails when the directory already exists, so its result alone does not tell whether
  // the folder can be used. stat settles it: an existing directory is accepted, while a missing
  // one or a plain file of that name is refused.
  if (stat(request.directory.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) {
    printError(command, "cannot make the directory %s", request.directory.c_str());
    return kExitFailure;
  }
  ORVA_DecoderSession* s = movie.session();
  PictureSteps steps(s, command);
  PictureWriters writers(ImageKind::Png, format.width, format.height);
  printDecision(command, "%dx%d pictures from %g s on, every %lld, PNG files written on %zu threads", format.width,
                format.height, request.start, request.every, writers.threads());
  ProgressBar progress("s");
  long long stepped = 0, given = 0;
  bool stoppedAtCut = false, writeFailed = false;
  // The limit counts pictures handed to the writers, not files already on disk, because the
  // writers work on other threads and may lag behind. An interruption is noticed between two
  // pictures.
  while ((request.count < 0 || given < request.count) && interruption() == 0) {
    if (!steps.next()) break;
    const double time = s->GetVideoTime(s);
    // The small margin absorbs rounding in the times. With a cut at 4 s, a picture reported at
    // 3.9999999995 s counts as lying on the cut and ends the loop.
    if (time >= until - 1e-9) {
      stoppedAtCut = true;
      break;
    }
    // The count is raised after the test, so the first picture is kept whatever the interval. With
    // --every 3 the pictures at counts 0, 3 and 6 are written and the others are skipped before
    // their pixels are fetched.
    if (stepped++ % request.every != 0) continue;
    const uint8_t* pixels = nullptr;
    int32_t stride = 0;
    s->GetVideoFrame(s, &pixels, &stride);
    // Numbered by the picture's place in the movie, those passed over included.
    char name[64];
    // stepped was already raised above, hence the minus 1. If four pictures were stepped to and
    // one more was passed over, the number is 4 - 1 + 1 = 4, and at 0.16 s the name becomes
    // frame_000004_0.160s.png.
    std::snprintf(name, sizeof name, "/frame_%06lld_%.3fs.png", stepped - 1 + (long long)steps.passedOver(), time);
    if (!writers.add(request.directory + name, pixels, stride)) {
      writeFailed = true;
      break;
    }
    ++given;
    // Progress is drawn only when due, so fast decoding is not slowed by terminal output. The
    // speed shown is taken from files written, not from pictures queued.
    if (!progress.due()) continue;
    const double elapsed = progress.elapsedSeconds();
    ProgressExtras extras;
    if (elapsed > 0) extras.framesPerSecond = double(writers.written()) / elapsed;
    progress.show(time - request.start, info.duration - request.start, extras);
  }
  std::string error;
  // finish() has to stand on the left of the ||. With the operands swapped, an earlier failure
  // would short-circuit the call, leaving the error text empty and the count below taken before
  // the writers were done.
  writeFailed = !writers.finish(error) || writeFailed;
  const long long written = writers.written();
  progress.clear();
  // Only a directory made by this run is removed. rmdir also refuses a folder that is not empty,
  // so it cannot take files with it.
  if (written == 0 && made) rmdir(request.directory.c_str());
  if (writeFailed) {
    printError(command, "%s (%lld pictures were written)", error.c_str(), written);
    return kExitFailure;
  }
  if (interruption() != 0) {
    printError(command, "interrupted; %lld pictures were written to %s", written, request.directory.c_str());
    return interruptedStatus();
  }
  if (written == 0) {
    printError(command, "%s gave no pictures from %g s on", request.movie.c_str(), request.start);
    return kExitFailure;
  }
  printSummary(stdout, "%lld pictures written to %s\n", written, request.directory.c_str());
  const bool passedOver = steps.reportPassedOver();
  // cut can be true although no picture is missing, for instance when only sound samples are.
  // until is then infinite, and the movie's duration is printed in its place.
  if (stoppedAtCut || cut) {
    printWarning(command, "only the pictures before %.3f s are in the file; %lld written",
                 std::isfinite(until) ? until : info.duration, written);
    return kExitFailure;
  }
  // Reached only when nothing else went wrong: asking for 100 pictures of a movie that has 75
  // keeps the 75 files but ends with the failure status. An unlimited count of -1 never gets here.
  if (request.count > 0 && written < request.count) {
    printWarning(command, "%lld pictures asked for, the movie has %lld from %g s on", request.count, written,
                 request.start);
    return kExitFailure;
  }
  return passedOver ? kExitFailure : kExitSuccess;
}

// The time of a picture as a label: "12.345s", "1:02.345" from a minute on.
std::string timeLabel(double seconds) {
  char text[32];
  if (seconds < 60) {
    std::snprintf(text, sizeof text, "%.3fs", seconds);
  } else {
    // For 62.345 s this gives 1 minute and a rest of 2.345. The width of 6 in the format includes
    // the point and three decimals, so the rest is padded to "02.345" and the label reads
    // "1:02.345".
    const long long minutes = (long long)(seconds / 60);
    std::snprintf(text, sizeof text, "%lld:%06.3f", minutes, seconds - double(minutes) * 60);
  }
  return text;
}

// Nothing is written until all the thumbnails are collected, so an interruption or a movie without
// pictures leaves no partial image behind.
int runSheet(PluginHost& host, const SheetRequest& request) {
  const char* command = "orva sheet";
  const std::optional<ImageKind> kind = imageKindOf(request.output);
  if (!kind) {
    printError(command, "cannot write %s: only .png and .jpg (or .jpeg) names are written", request.output.c_str());
    return kExitFailure;
  }
  if (!mayWrite(request.movie, request.output, command)) return kExitFailure;
  DecoderHandle movie;
  ORVA_VideoFormat format{};
  ORVA_StreamInfo info{};
  if (!openPictures(movie, host, request.movie, 0.0, command, format, info)) return kExitFailure;
  const bool cut = movie.warnOfMissingSamples(command);
  // The thumbnails are spread over the pictures, not over sound that goes on after them, and
  // only over the part of a cut file that is there.
  double span = info.duration;
  // An end of zero or less gives no usable limit, and the span stays at the movie's duration.
  if (const double videoEnd = movie.facts().videoEnd(); videoEnd > 0) span = std::min(span, videoEnd);
  span = std::min(span, picturesUntil(movie));
  ORVA_DecoderSession* s = movie.session();
  PictureSteps steps(s, command);
  const int32_t asked = int32_t(request.count);
  const int32_t width = int32_t(request.width);
  // Keeps the picture's proportions: 1920x1080 at a width of 160 gives 160 * 1080 / 1920 = 90
  // rows. An extremely wide picture could round to 0, so at least one row is kept.
  const int32_t height = std::max<int32_t>(1, int32_t(std::lround(double(width) * format.height / format.width)));
  printDecision(command, "%d cells of %dx%d over %.3f s of pictures, %s", asked, width, height, span,
                *kind == ImageKind::Png ? "PNG" : "JPEG");
  // The cells are placed one after another; one that would show the same picture as the cell
  // before it (a movie of fewer pictures than cells) is left out.
  std::vector<RgbImage> thumbs;
  std::vector<double> times;
  ProgressBar progress("thumbnails");
  // No picture has a negative time, so the first one, at 0 s, is not mistaken for a repeat.
  double lastTime = -1;
  for (int32_t i = 0; i < asked && interruption() == 0; ++i) {
    // Divides by the number of cells, not by one less, so the very end is not asked for: 12 cells
    // over 12 s seek to 0, 1, 2 and so on up to 11 s.
    const double time = span * double(i) / double(asked);
    // A failed seek drops the cell only when the movie has no sound. With sound the loop goes on
    // and lets the next step decide whether there is a picture.
    if (s->Seek(s, time) != ORVA_OK && (info.streams & ORVA_STREAM_AUDIO) == 0) continue;
    if (!steps.next()) continue;
    const double shown = s->GetVideoTime(s);
    // A picture at or beyond the span is dropped, except when no thumbnail exists yet; a very
    // short span can then still yield one cell.
    if (shown >= span - 1e-9 && !thumbs.empty()) continue;
    if (std::fabs(shown - lastTime) < 1e-9) continue;
    lastTime = shown;
    const uint8_t* pixels = nullptr;
    int32_t stride = 0;
    s->GetVideoFrame(s, &pixels, &stride);
    thumbs.push_back(scaleRgb(pixels, format.width, format.height, stride, width, height));
    times.push_back(shown);
    progress.show(double(i + 1), asked);
  }
  progress.clear();
  if (interruption() != 0) {
    printError(command, "interrupted; nothing was written");
    return interruptedStatus();
  }
  const int32_t placed = int32_t(thumbs.size());
  if (placed == 0) {
    printError(command, "%s gave no pictures", request.movie.c_str());
    return kExitFailure;
  }
  const int32_t gap = 4;
  // Fewer thumbnails than columns make a narrower sheet instead of empty cells on the right.
  // placed is at least 1 here, so the division below is sound. Rows are rounded up: 10 thumbnails
  // in 4 columns need (10 + 3) / 4 = 3.
  const int32_t cols = int32_t(std::min<long long>(request.columns, placed));
  const int32_t rows = (placed + cols - 1) / cols;
  RgbImage sheet;
  // Each cell brings one gap and the extra one closes the far edge: 4 columns of 160 make 4 * 164
  // + 4 = 660 pixels.
  sheet.width = cols * (width + gap) + gap;
  sheet.height = rows * (height + gap) + gap;
  // Every byte starts at 32, a dark grey that stays visible in the gaps and in the unfilled cells
  // of the last row. The size is computed in size_t so that a large sheet does not overflow 32
  // bits.
  sheet.pixels.assign(size_t(sheet.width) * 3 * size_t(sheet.height), 32);
  for (int32_t i = 0; i < placed; ++i) {
    // Taken by reference because the label is drawn into the thumbnail itself, which must happen
    // before its rows are copied.
    RgbImage& thumb = thumbs[size_t(i)];
    if (request.labels)
      drawLabel(thumb, 0, std::max(0, height - 9 * labelScale(width)), timeLabel(times[size_t(i)]), labelScale(width));
    // With 4 columns and cells of 160x90, thumbnail 5 lands in column 1 of row 1: x0 = 4 + 164 =
    // 168 and y0 = 4 + 94 = 98.
    const int32_t x0 = gap + (i % cols) * (width + gap);
    const int32_t y0 = gap + (i / cols) * (height + gap);
    // Copied row by row, since a row of the sheet is longer than a row of the thumbnail.
    for (int32_t y = 0; y < height; ++y)
      std::copy_n(thumb.pixels.data() + size_t(y) * width * 3, size_t(width) * 3,
                  sheet.pixels.data() + (size_t(y0 + y) * sheet.width + x0) * 3);
  }
  std::string error;
  if (!writeImage(request.output, *kind, sheet.pixels.data(), sheet.width, sheet.height, sheet.width * 3, error)) {
    printError(command, "%s", error.c_str());
    return kExitFailure;
  }
  // On standard output the picture is the output: the summary goes to standard error.
  printSummary(request.output == "-" ? stderr : stdout, "%d thumbnails in %s (%d x %d)\n", placed,
               request.output == "-" ? "standard output" : request.output.c_str(), sheet.width, sheet.height);
  // Unlike in runFrames, getting fewer than asked is only a note here and does not change the exit
  // status.
  if (placed < asked)
    printSummary(stderr, "%s: the movie has %d distinct pictures for the %d cells asked for; %d made\n", command,
                 placed, asked, placed);
  const bool passedOver = steps.reportPassedOver();
  // The sheet has been written by now; the failure status only tells scripts that pictures were
  // missing or did not decode.
  return cut || passedOver ? kExitFailure : kExitSuccess;
}

}  // namespace

// The shared request outlives this function because the returned runner holds it; the options
// write into it when the command line is parsed.
Runner defineFrames(CLI::App& command) {
  auto request = std::make_shared<FramesRequest>();
  command.add_option("MOVIE", request->movie, "the movie (.mov or .qt; .mp4, .m4v, .3gp and .3g2 files too)")
      ->required()
      ->type_name("");
  command.add_option("DIR", request->directory, "the folder for the PNG files, made if missing")
      ->required()
      ->type_name("");
  command.add_option("--start", request->start, "seconds into the movie to begin at (default 0)")
      ->type_name("S")
      ->check(numberIn(0, 1e9));
  command.add_option("--count", request->count, "at most this many pictures (default all)")
      ->type_name("N")
      ->check(wholeNumberIn(1, 1000000000));
  command.add_option("--every", request->every, "every K-th picture (default 1)")
      ->type_name("K")
      ->check(wholeNumberIn(1, 1000000000));
  command.footer(
      "Files are named frame_NNNNNN_T.TTTs.png, by picture number and time; a folder that already holds "
      "frame_ files is written into only with -y (or when the answer on a terminal is yes). Fewer pictures "
      "than asked, a movie cut short, or a picture that does not decode (passed over with a warning) is "
      "exit status 1; the pictures written are kept.");
  return [request](PluginHost& host) { return runFrames(host, *request); };
}

// Set up like defineFrames, with one request shared between the options and the runner.
Runner defineSheet(CLI::App& command) {
  auto request = std::make_shared<SheetRequest>();
  command.add_option("MOVIE", request->movie, "the movie (.mov or .qt; .mp4, .m4v, .3gp and .3g2 files too)")
      ->required()
      ->type_name("");
  command
      .add_option("OUT", request->output, "the picture to write: .png or .jpg (.jpeg), or - for PNG on standard output")
      ->required()
      ->type_name("");
  command.add_option("--columns", request->columns, "thumbnails per row (default 4)")
      ->type_name("C")
      ->check(wholeNumberIn(1, 100));
  command.add_option("--count", request->count, "thumbnails, spread evenly over the pictures (default 12)")
      ->type_name("N")
      ->check(wholeNumberIn(1, 10000));
  command.add_option("--width", request->width, "width of a thumbnail in pixels (default 160)")
      ->type_name("W")
      ->check(wholeNumberIn(8, 4096));
  command.add_flag("--labels", request->labels, "write each thumbnail's time in its corner");
  command.footer("A movie with fewer pictures than --count gives a cell for each of its pictures (exit status 0).");
  return [request](PluginHost& host) { return runSheet(host, *request); };
}

}  // namespace orva::tool
