// Quality per bit of the plug-in's MPEG-4 video against the earlier encoder settings, in one run:
// the same raw rgb24 frames (made once by the ffmpeg tool from its synthetic sources, with motion
// and texture) compressed at four points of the quality curve by
//   - the plug-in, loaded with dlopen in a forked child, writing a .mov;
//   - the ffmpeg tool with the earlier settings (libavcodec's defaults for every coding decision,
//     the plug-in's rate control with quantizers from 2 to 31), one encoder;
//   - the ffmpeg tool with the plug-in's settings (quantizers from 1 at the top of the curve), one
//     encoder: what the settings give without the plug-in's group encoders;
//   - the ffmpeg tool with the plug-in's settings and candidate coding decisions (trellis
//     quantisation, rate-distortion macroblock decisions with four-vector blocks, SATD motion
//     comparison with two predictors and diamond 2, the zero vector, AC prediction), one encoder.
// Each output is decoded by the ffmpeg tool and measured against the source (converted to
// yuv420p as the plug-in converts it) with its psnr and ssim filters. The BD-rate of a side
// against the earlier settings is the Bjontegaard delta: the mean difference of log-rate over
// the common PSNR range of cubic fits of log-rate against PSNR (below 0: fewer bits for the same
// PSNR).
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_common.h"

namespace {

using namespace orva::bench;

constexpr int kFrameRate = 25;
constexpr int kPoints = 4;

// Points of the plug-in's quality curve and the bits per pixel of whole macroblocks it targets
// there.
struct CurvePoint {
  double quality, bitsPerPixel;
};
constexpr std::array<CurvePoint, kPoints> kCurve = {{{0.3, 0.136}, {0.5, 0.2}, {0.8, 0.284}, {1.0, 0.5}}};

struct RawFrames {
  std::string label;
  std::string fileName;
  int width, height, seconds;
  std::vector<std::string> makeArgs;  // for the ffmpeg tool, before the output
};

RawFrames rawFrames(const std::string& source, const std::string& graph, int width, int height, int seconds) {
  const std::string size = std::to_string(width) + "x" + std::to_string(height);
  return {source + " " + size,
          "quality_" + source + "_" + size + "_" + std::to_string(seconds) + "s.rgb",
          width,
          height,
          seconds,
          {"-f", "lavfi", "-i", graph, "-t", std::to_string(seconds), "-f", "rawvideo", "-pix_fmt", "rgb24"}};
}

std::vector<RawFrames> inputs(const Options& options) {
  const std::string rate = ":rate=" + std::to_string(kFrameRate);
  if (options.quick) return {rawFrames("mandelbrot", "mandelbrot=size=176x144" + rate, 176, 144, 1)};
  return {
      // A zoom into the fractal: fine detail that moves everywhere.
      rawFrames("mandelbrot", "mandelbrot=size=854x480" + rate, 854, 480, 4),
      // Cells that live and die, scaled up: edges and colours that change from picture to picture.
      rawFrames("life",
                "life=size=640x360:mold=10:ratio=0.1:death_color=#C83232:life_color=#00ff00" + rate +
                    ",scale=1280:720:flags=bicubic",
                1280, 720, 4),
      // The test pattern under a slow zoom with camera-like grain.
      rawFrames("testsrc2 zoom grain",
                "testsrc2=size=1920x1080" + rate +
                    ",zoompan=z='1+0.003*on':d=1:s=1920x1080:x='iw/2-(iw/zoom/2)':y='ih/2-(ih/zoom/2)':fps=25,"
                    "noise=alls=6:allf=t",
                1920, 1080, 4),
  };
}

int32_t ORVA_CALL nextFrame(void* user, ORVA_EncoderSession*, uint8_t* frame, int32_t stride) {
  SourceFile& file = *static_cast<SourceFile*>(user);
  const size_t rowBytes = size_t(file.width) * 3;
  for (int y = 0; y < file.height; ++y)
    if (readUpTo(file.fd, frame + size_t(y) * size_t(stride), rowBytes) != rowBytes) return 1;
  ++file.report.units;
  return 0;
}

// Bits per second of the first video stream's packets over seconds; -1 when ffprobe failed.
double videoBitRate(const Options& options, const std::string& file, double seconds) {
  std::string text;
  const ProcessRun run = runProgram({options.ffprobe, "-v", "error", "-select_streams", "v:0", "-show_entries",
                                     "packet=size", "-of", "csv=p=0", file},
                                    &text);
  if (!run.ok) return -1;
  double bytes = 0;
  const char* p = text.c_str();
  char* end = nullptr;
  for (double size = std::strtod(p, &end); end != p; size = std::strtod(p, &end)) {
    bytes += size;
    p = end;
  }
  return bytes * 8 / seconds;
}

struct Measure {
  double bitRate = -1, psnr = -1, ssim = -1, seconds = 0, load = -1;
};

// The number after key on the last line of text that holds both marker and key; -1 when none.
double valueAfter(const std::string& text, const std::string& marker, const std::string& key) {
  double value = -1;
  size_t line = 0;
  while (line < text.size()) {
    size_t next = text.find('\n', line);
    if (next == std::string::npos) next = text.size();
    const std::string piece = text.substr(line, next - line);
    const size_t at = piece.find(key);
    if (piece.find(marker) != std::string::npos && at != std::string::npos)
      value = std::strtod(piece.c_str() + at + key.size(), nullptr);
    line = next + 1;
  }
  return value;
}

// PSNR (dB, over all three planes) and SSIM (all planes) of the decoded file against the source.
bool measureQuality(const Options& options, const RawFrames& input, const std::string& source, const std::string& file,
                    Measure& measure) {
  const std::string size = std::to_string(input.width) + "x" + std::to_string(input.height);
  const std::string command = "\"" + options.ffmpeg + "\" -nostdin -v info -i \"" + file +
                              "\" -f rawvideo -pix_fmt rgb24 -s " + size + " -r " + std::to_string(kFrameRate) +
                              " -i \"" + source +
                              "\" -lavfi \"[1:v]scale=flags=area+full_chroma_inp,format=yuv420p,split[r1][r2];"
                              "[0:v]format=yuv420p[d];[d][r1]psnr[p];[p][r2]ssim\" -f null - 2>&1";
  std::string text;
  if (!runProgram({"sh", "-c", command}, &text).ok) return false;
  measure.psnr = valueAfter(text, "PSNR", "average:");
  measure.ssim = valueAfter(text, "SSIM", "All:");
  return measure.psnr > 0 && measure.ssim > 0;
}

// Solves the 4x4 system a x = b in place (partial pivoting); false when it is singular.
bool solve(std::array<std::array<double, 4>, 4>& a, std::array<double, 4>& b) {
  for (int c = 0; c < 4; ++c) {
    int pivot = c;
    for (int r = c + 1; r < 4; ++r)
      if (std::fabs(a[r][c]) > std::fabs(a[pivot][c])) pivot = r;
    if (std::fabs(a[pivot][c]) < 1e-12) return false;
    std::swap(a[c], a[pivot]);
    std::swap(b[c], b[pivot]);
    for (int r = 0; r < 4; ++r) {
      if (r == c) continue;
      const double f = a[r][c] / a[c][c];
      for (int k = 0; k < 4; ++k) a[r][k] -= f * a[c][k];
      b[r] -= f * b[c];
    }
  }
  for (int c = 0; c < 4; ++c) b[c] /= a[c][c];
  return true;
}

// The cubic c0 + c1 p + c2 p^2 + c3 p^3 through the points by least squares (exact for four).
bool cubicFit(const std::vector<double>& p, const std::vector<double>& y, std::array<double, 4>& c) {
  std::array<std::array<double, 4>, 4> a{};
  c = {};
  for (size_t n = 0; n < p.size(); ++n)
    for (int i = 0; i < 4; ++i) {
      for (int j = 0; j < 4; ++j) a[i][j] += std::pow(p[n], i + j);
      c[i] += y[n] * std::pow(p[n], i);
    }
  return solve(a, c);
}

double integral(const std::array<double, 4>& c, double from, double to) {
  auto primitive = [&](double t) {
    return c[0] * t + c[1] * t * t / 2 + c[2] * t * t * t / 3 + c[3] * t * t * t * t / 4;
  };
  return primitive(to) - primitive(from);
}

// Whether PSNR rises by at least a tenth of a dB from each rate point to the next: otherwise the
// fit of log-rate against PSNR is near vertical and its delta means nothing.
bool psnrRises(const std::vector<Measure>& points) {
  for (size_t i = 1; i < points.size(); ++i)
    if (points[i].psnr < points[i - 1].psnr + 0.1) return false;
  return true;
}

// The Bjontegaard delta rate of test against reference, in per cent; NaN when a side's PSNR does
// not rise with its rate, the curves share no PSNR range or a fit fails.
double bdRate(const std::vector<Measure>& reference, const std::vector<Measure>& test) {
  if (!psnrRises(reference) || !psnrRises(test)) return NAN;
  std::vector<double> p1, r1, p2, r2;
  for (const Measure& m : reference) p1.push_back(m.psnr), r1.push_back(std::log(m.bitRate));
  for (const Measure& m : test) p2.push_back(m.psnr), r2.push_back(std::log(m.bitRate));
  std::array<double, 4> c1{}, c2{};
  if (!cubicFit(p1, r1, c1) || !cubicFit(p2, r2, c2)) return NAN;
  const double low = std::max(*std::min_element(p1.begin(), p1.end()), *std::min_element(p2.begin(), p2.end()));
  const double high = std::min(*std::max_element(p1.begin(), p1.end()), *std::max_element(p2.begin(), p2.end()));
  if (high <= low) return NAN;
  const double meanDifference = (integral(c2, low, high) - integral(c1, low, high)) / (high - low);
  return (std::exp(meanDifference) - 1) * 100;
}

// The options of a side's rate control and coding decisions at bitRate: both keep the plug-in's
// buffer of one second that starts three quarters full, fills at up to twice the rate and bounds
// the drift.
std::vector<std::string> rateControl(int64_t bitRate, const char* minQuantizer) {
  return {"-bufsize", std::to_string(bitRate), "-maxrate", std::to_string(2 * bitRate),
          "-bt",      std::to_string(bitRate), "-qmin",    minQuantizer};
}

std::vector<std::string> earlierSettings(int64_t bitRate) { return rateControl(bitRate, "2"); }

// The plug-in's: quantizers from 1 at the top of the curve (0.45 bits a pixel and more).
std::vector<std::string> pluginSettings(int64_t bitRate, double bitsPerPixel) {
  if (bitsPerPixel < 0.45) return rateControl(bitRate, "2");
  std::vector<std::string> settings = rateControl(bitRate, "1");
  settings.insert(settings.end(), {"-lmin", "118"});
  return settings;
}

std::vector<std::string> candidateSettings(int64_t bitRate, double bitsPerPixel) {
  std::vector<std::string> settings = pluginSettings(bitRate, bitsPerPixel);
  settings.insert(settings.end(),
                  {"-trellis", "1", "-mbd", "rd", "-flags", "+mv4+aic", "-cmp", "satd", "-subcmp", "satd", "-precmp",
                   "satd", "-last_pred", "2", "-dia_size", "2", "-mpv_flags", "+mv0"});
  return settings;
}

// The ffmpeg tool's encoding of the raw frames at bitRate with the given settings, on the
// plug-in's one-encoder thread count.
std::vector<std::string> ffmpegEncode(const Options& options, const RawFrames& input, const std::string& source,
                                      int64_t bitRate, const std::vector<std::string>& settings,
                                      const std::string& output) {
  const int threads = std::clamp(((input.height + 15) / 16) / 8, 1, 8);
  std::vector<std::string> argv = {options.ffmpeg, "-nostdin",
                                   "-v",           "error",
                                   "-f",           "rawvideo",
                                   "-pix_fmt",     "rgb24",
                                   "-s",           std::to_string(input.width) + "x" + std::to_string(input.height),
                                   "-r",           std::to_string(kFrameRate),
                                   "-i",           source,
                                   "-sws_flags",   "area+full_chroma_inp",
                                   "-pix_fmt",     "yuv420p",
                                   "-c:v",         "mpeg4",
                                   "-threads",     std::to_string(threads),
                                   "-g",           "12",
                                   "-bf",          "0",
                                   "-b:v",         std::to_string(bitRate),
                                   "-qmax",        "31"};
  argv.insert(argv.end(), settings.begin(), settings.end());
  argv.insert(argv.end(), {"-f", "mov", "-y", output});
  return argv;
}

bool benchmark(const Options& options, const RawFrames& input, const std::string& path) {
  const std::string size = std::to_string(input.width) + "x" + std::to_string(input.height);
  constexpr int kSides = 4;
  const char* names[kSides] = {"plug-in (dlopen)", "ffmpeg tool, earlier settings", "ffmpeg tool, plug-in's settings",
                               "ffmpeg tool, candidate decisions"};
  std::vector<Measure> measures[kSides];
  bool good = true;
  for (const CurvePoint& point : kCurve) {
    const int64_t bitRate = int64_t(std::lround(double((input.width + 15) / 16 * ((input.height + 15) / 16) * 256) *
                                                point.bitsPerPixel * kFrameRate));
    const std::string tag = size + "_" + std::to_string(int(point.quality * 10));
    const std::string outputs[kSides] = {outputPath(options, "quality_plugin_" + tag + ".mov"),
                                         outputPath(options, "quality_earlier_" + tag + ".mov"),
                                         outputPath(options, "quality_settings_" + tag + ".mov"),
                                         outputPath(options, "quality_candidate_" + tag + ".mov")};
    // The sides in turn, so that the machine's load falls on them alike.
    for (int side = 0; side < kSides; ++side) {
      Measure measure;
      ProcessRun run;
      if (side == 0) {
        DecodeReport report;
        run = runForked(
            [&] {
              return encodeFileWithPlugin(options.plugin, path, outputs[0],
                                          encodeFormat(input.width, input.height, kFrameRate, 0, 0, point.quality, 0.8),
                                          nextFrame, nullptr, input.width, input.height);
            },
            report);
        run.ok = run.ok && report.result == ORVA_OK;
      } else {
        const std::vector<std::string> settings = side == 1   ? earlierSettings(bitRate)
                                                  : side == 2 ? pluginSettings(bitRate, point.bitsPerPixel)
                                                              : candidateSettings(bitRate, point.bitsPerPixel);
        run = runProgram(ffmpegEncode(options, input, path, bitRate, settings, outputs[side]));
      }
      measure.seconds = run.seconds;
      measure.load = run.load;
      measure.bitRate = videoBitRate(options, outputs[side], double(input.seconds));
      if (!run.ok || measure.bitRate <= 0 || !measureQuality(options, input, path, outputs[side], measure)) {
        std::fprintf(stderr, "%s: %s failed at quality %.1f\n", input.label.c_str(), names[side], point.quality);
        good = false;
      }
      measures[side].push_back(measure);
      std::printf("%-26s %7.1f %10.0f %-32s %10.1f %8.3f %8.5f %8.2f %5.1f\n", input.label.c_str(), point.quality,
                  double(bitRate) / 1000, names[side], measure.bitRate / 1000, measure.psnr, measure.ssim,
                  measure.seconds, measure.load);
    }
  }
  if (!good) return false;
  for (int side = 0; side < kSides; ++side) {
    if (side == 1) continue;
    const double delta = bdRate(measures[1], measures[side]);
    if (std::isnan(delta))
      std::printf("%-26s BD-rate of %s against %s: not defined (PSNR does not rise with the rate)\n",
                  input.label.c_str(), names[side], names[1]);
    else
      std::printf("%-26s BD-rate of %s against %s: %+.2f %%\n", input.label.c_str(), names[side], names[1], delta);
  }
  std::printf("%-26s encoding time over the four points:", input.label.c_str());
  for (int side = 0; side < kSides; ++side) {
    double seconds = 0;
    for (const Measure& m : measures[side]) seconds += m.seconds;
    std::printf("%s %s %.2f s", side == 0 ? "" : ",", names[side], seconds);
  }
  std::printf("\n");
  return true;
}

void printHeader(const char*) {
  std::printf(
      "\nPSNR: dB over the three planes; SSIM: all planes; both against the source in yuv420p; "
      "load: one-minute load average when the side ended\n");
  std::printf("%-26s %7s %10s %-32s %10s %8s %8s %8s %5s\n", "input", "quality", "kbit/s aim", "side", "kbit/s", "PSNR",
              "SSIM", "wall s", "load");
}

}  // namespace

int main(int argc, char** argv) {
  return benchmarkMain(argc, argv, "video_quality", inputs, "", benchmark, printHeader);
}
