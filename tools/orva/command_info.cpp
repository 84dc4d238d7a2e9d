// orva info: what the decoder reports for a movie.
#include <cstdio>
#include <string>

#include "commands.h"
#include "decoder_handle.h"
#include "options.h"
#include "plugin_host.h"

namespace orva::tool {
namespace {

std::string jsonEscape(const std::string& text) {
  std::string out;
  for (const char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (uint8_t(c) < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", unsigned(uint8_t(c)));
      out += escaped;
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

int runInfo(PluginHost& host, const std::vector<std::string>& args) {
  Options options;
  std::string error;
  if (!options.parse(args, {}, {"json"}, error) || options.positional().size() != 1) {
    std::fprintf(stderr, "orva info: %s\n", error.empty() ? "usage: orva info MOVIE [--json]" : error.c_str());
    return 2;
  }
  const std::string& path = options.positional()[0];
  DecoderHandle movie;
  if (!movie.open(host, path, 0.0, "orva info")) return 1;
  ORVA_DecoderSession* s = movie.session();
  ORVA_StreamInfo info{};
  s->GetStreamInfo(s, &info);
  ORVA_VideoFormat video{};
  s->GetVideoFormat(s, &video);
  ORVA_AudioFormat audio{};
  s->GetAudioFormat(s, &audio);
  ORVA_AudioFormat delivered{};
  s->GetAudioDataFormat(s, &delivered);
  const int32_t pixelFormat = s->GetPixelFormat(s);
  const bool hasSound = (info.streams & ORVA_STREAM_AUDIO) != 0;
  if (options.has("json")) {
    std::printf(
        "{\"file\":\"%s\",\"streams\":%d,\"audio\":%s,\"video\":%s,\"duration\":%.6f,"
        "\"videoFormat\":{\"width\":%d,\"height\":%d,\"frameRate\":%g,\"pixelAspect\":%g},\"pixelFormat\":%d,"
        "\"audioFormat\":{\"sampleRate\":%d,\"channels\":%d,\"bitsPerSample\":%d},"
        "\"audioDataFormat\":{\"sampleRate\":%d,\"channels\":%d,\"bitsPerSample\":%d}}\n",
        jsonEscape(path).c_str(), info.streams, hasSound ? "true" : "false",
        (info.streams & ORVA_STREAM_VIDEO) ? "true" : "false", info.duration, video.width, video.height,
        video.frameRate, video.pixelAspect, pixelFormat, audio.sampleRate, audio.channels, audio.bitsPerSample,
        delivered.sampleRate, delivered.channels, delivered.bitsPerSample);
    return 0;
  }
  std::printf("file:         %s\n", path.c_str());
  std::printf("streams:      %d (%s%s)\n", info.streams, (info.streams & ORVA_STREAM_VIDEO) ? "video" : "",
              hasSound ? ", sound" : "");
  std::printf("duration:     %.3f s\n", info.duration);
  std::printf("video format: %d x %d, frame rate %g, pixel aspect %g, pixel format %d (RGB 24-bit)\n", video.width,
              video.height, video.frameRate, video.pixelAspect, pixelFormat);
  std::printf("audio format: %d Hz, %d channels, %d bits\n", audio.sampleRate, audio.channels, audio.bitsPerSample);
  if (hasSound)
    std::printf("sound delivered as: %d Hz, %d channels, %d bits\n", delivered.sampleRate, delivered.channels,
                delivered.bitsPerSample);
  else
    std::printf("sound delivered as: none\n");
  return 0;
}

}  // namespace orva::tool
