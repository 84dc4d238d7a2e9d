// orva estimate: the encoder's size estimate for a format.
#include <cinttypes>
#include <climits>
#include <cstdio>

#include "commands.h"
#include "options.h"
#include "plugin_host.h"

namespace orva::tool {
namespace {

bool inInt32(long long value) { return value >= INT32_MIN && value <= INT32_MAX; }

}  // namespace

int runEstimate(PluginHost& host, const std::vector<std::string>& args) {
  Options options;
  std::string error;
  long long width = 0, height = 0, rate = 0, channels = 0, mode = 0;
  double fps = 0, videoQuality = 0, audioQuality = 0, seconds = 0;
  const bool parsed =
      options.parse(args, {"size", "fps", "video-quality", "audio", "audio-quality", "seconds", "mode"},
                    {"no-video", "no-audio"}, error) &&
      options.pair("size", 320, 240, width, height, error) && options.number("fps", 25.0, fps, error) &&
      options.number("video-quality", 0.5, videoQuality, error) &&
      options.pair("audio", 44100, 2, rate, channels, error) &&
      options.number("audio-quality", 0.8, audioQuality, error) && options.number("seconds", 10.0, seconds, error) &&
      options.integer("mode", 0, mode, error);
  if (parsed && !options.positional().empty()) error = "unexpected argument '" + options.positional()[0] + "'";
  if (parsed && error.empty() && !(inInt32(width) && inInt32(height) && inInt32(rate) && inInt32(channels) && inInt32(mode)))
    error = "a number is out of range";
  if (!error.empty()) {
    std::fprintf(stderr, "orva estimate: %s\n", error.c_str());
    return 2;
  }
  if (const int32_t result = host.start(); result != ORVA_OK) {
    std::fprintf(stderr, "orva estimate: the plug-in did not start: %s\n", resultName(result).c_str());
    return 1;
  }
  ORVA_EncodeFormat format{};
  format.videoEnabled = options.has("no-video") ? 0 : 1;
  format.audioEnabled = options.has("no-audio") ? 0 : 1;
  format.video = {int32_t(width), int32_t(height), fps, 1.0};
  format.pixelFormat = 1;
  format.audio = {int32_t(rate), int32_t(channels), 16};
  format.videoQuality = videoQuality;
  format.audioQuality = audioQuality;
  const ORVA_EncoderType* encoder = host.encoder();
  int64_t size = 0;
  int64_t secondFigure = 0;
  const int32_t result = encoder->EstimateSize(encoder, &size, &format, seconds, int32_t(mode), &secondFigure);
  if (result != ORVA_OK) {
    std::fprintf(stderr, "orva estimate: the encoder refused the format: %s\n", resultName(result).c_str());
    return 1;
  }
  std::printf("estimated size: %" PRId64 " bytes\n", size);
  std::printf("second figure:  %" PRId64 " bytes\n", secondFigure);
  return 0;
}

}  // namespace orva::tool
