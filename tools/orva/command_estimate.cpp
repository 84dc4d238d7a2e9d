// orva estimate: the encoder's size estimate for a format.
#include <cinttypes>
#include <cstdio>
#include <memory>

#include "checks.h"
#include "commands.h"
#include "plugin_host.h"

namespace orva::tool {
namespace {

// Turns the command-line options into an encode format, asks the plug-in's encoder how large such
// a movie would be, and prints the two byte figures it gives. defineEstimate binds each option to
// a field of one shared request and returns a runner; runEstimate reads that request only when the
// runner is called with a host. The ranges are enforced by the checks attached to the options, so
// runEstimate converts the values without testing them again. A new default has to fit its
// option's range by itself.
struct EstimateRequest {
  std::string size = "320x240";
  double fps = 25;
  double videoQuality = 0.5;
  std::string audio = "44100x2";
  double audioQuality = 0.8;
  double seconds = 10;
  int mode = 0;
  bool noVideo = false;
  bool noAudio = false;
};

int runEstimate(PluginHost& host, const EstimateRequest& request) {
  // Each flag is valid alone, so no check on a single option can catch this pair. It is tested
  // before the plug-in is started and counts as a usage error, not a failure.
  if (request.noVideo && request.noAudio) {
    std::fprintf(stderr, "orva estimate: --no-video and --no-audio leave nothing to estimate\n");
    return kExitUsage;
  }
  // The host has to be started before its encoder is asked for below.
  if (const int32_t result = host.start(); result != ORVA_OK) {
    std::fprintf(stderr, "orva estimate: the plug-in did not start: %s\n", resultName(result).c_str());
    return kExitFailure;
  }
  long long width = 0, height = 0, rate = 0, channels = 0;
  // Both texts have the form pairIn accepts, or are the defaults: "320x240" gives width 320 and
  // height 240. The upper limits of 32767 and 65535 keep the later casts to int32_t exact.
  splitPair(request.size, width, height);
  splitPair(request.audio, rate, channels);
  // The braces zero the whole structure, so a field that is not set below reaches the encoder as
  // zero. A track that is switched off still gets its size, rate and quality filled in; only the
  // enabled flag tells the encoder to leave it out.
  ORVA_EncodeFormat format{};
  format.videoEnabled = request.noVideo ? 0 : 1;
  format.audioEnabled = request.noAudio ? 0 : 1;
  format.video = {int32_t(width), int32_t(height), request.fps, 1.0};
  format.pixelFormat = 1;
  format.audio = {int32_t(rate), int32_t(channels), 16};
  format.videoQuality = request.videoQuality;
  format.audioQuality = request.audioQuality;
  const ORVA_EncoderType* encoder = host.encoder();
  int64_t size = 0;
  int64_t secondFigure = 0;
  const int32_t result = encoder->EstimateSize(encoder, &size, &format, request.seconds, request.mode, &secondFigure);
  if (result != ORVA_OK) {
    std::fprintf(stderr, "orva estimate: the encoder refused the format: %s\n", resultName(result).c_str());
    return kExitFailure;
  }
  std::printf("estimated size: %" PRId64 " bytes\n", size);
  std::printf("second figure:  %" PRId64 " bytes\n", secondFigure);
  return kExitSuccess;
}

}  // namespace

Runner defineEstimate(CLI::App& command) {
  // The options keep references to these fields and fill them during parsing, after this function
  // has returned. The runner's copy of the shared pointer keeps the request alive until then and
  // through the run.
  auto request = std::make_shared<EstimateRequest>();
  command.add_option("--size", request->size, "picture size (default 320x240)")
      ->type_name("WxH")
      ->check(pairIn(1, 32767, 1, 32767, "WIDTHxHEIGHT", "320x240"));
  command.add_option("--fps", request->fps, "frames per second (default 25)")
      ->type_name("R")
      ->check(numberIn(0, 1000, true));
  command.add_option("--video-quality", request->videoQuality, "video quality (default 0.5)")
      ->type_name("Q")
      ->check(numberIn(0, 1));
  command.add_option("--audio", request->audio, "sound rate in Hz and channels (default 44100x2)")
      ->type_name("RATExCHANNELS")
      ->check(pairIn(1, 65535, 1, 8, "RATExCHANNELS", "44100x2"));
  command.add_option("--audio-quality", request->audioQuality, "audio quality (default 0.8)")
      ->type_name("Q")
      ->check(numberIn(0, 1));
  command.add_option("--seconds", request->seconds, "the movie's length (default 10)")
      ->type_name("S")
      ->check(numberIn(0, 1e7, true));
  command.add_option("--mode", request->mode, "0, or 1 to 3 for a safety margin on the video part (default 0)")
      ->type_name("M")
      ->check(wholeNumberIn(0, 3));
  command.add_flag("--no-video", request->noVideo, "estimate without a video track");
  command.add_flag("--no-audio", request->noAudio, "estimate without a sound track");
  return [request](PluginHost& host) { return runEstimate(host, *request); };
}

}  // namespace orva::tool
