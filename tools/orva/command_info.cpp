// orva info: for each movie, its tracks as the container reader finds them beside what the decoder
// reports, as text or as one JSON object per movie and line.
#include <cmath>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "commands.h"
#include "decoder_handle.h"
#include "plugin_host.h"

namespace orva::tool {
namespace {

struct InfoRequest {
  std::vector<std::string> movies;
  bool json = false;
};

std::string jsonText(const std::string& text) {
  std::string out = "\"";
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
  return out + "\"";
}

std::string number(double value, const char* format = "%.6f") {
  char text[64];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

std::string counted(long long count, const char* one, const char* many) {
  return std::to_string(count) + " " + (count == 1 ? one : many);
}

// What the decoder reports through the interface.
struct DecoderView {
  ORVA_StreamInfo info{};
  ORVA_VideoFormat video{};
  ORVA_AudioFormat source{};
  ORVA_AudioFormat delivered{};
  int32_t pixelFormat = 0;
  bool hasSound() const { return (info.streams & ORVA_STREAM_AUDIO) != 0; }
  bool hasPictures() const { return video.width > 0 && video.height > 0; }
};

DecoderView viewOf(ORVA_DecoderSession* s) {
  DecoderView view;
  s->GetStreamInfo(s, &view.info);
  s->GetVideoFormat(s, &view.video);
  s->GetAudioFormat(s, &view.source);
  s->GetAudioDataFormat(s, &view.delivered);
  view.pixelFormat = s->GetPixelFormat(s);
  return view;
}

std::string trackLine(const TrackFacts& t) {
  std::string line = "  track " + std::to_string(t.number) + " (id " + std::to_string(t.id) + "): " + t.kind;
  if (!t.enabled) line += " (disabled)";
  if (!t.codec.empty()) line += ", '" + t.codec + "'" + (t.codecName.empty() ? "" : " " + t.codecName);
  if (!t.decodable && (t.kind == "video" || t.kind == "sound")) line += " (not decoded)";
  for (const std::string& other : t.otherCodecs) line += " and '" + other + "'";
  if (t.descriptions > 1) line += " (" + counted(t.descriptions, "description", "descriptions") + ")";
  if (t.kind == "video") {
    line += ", " + std::to_string(t.width) + "x" + std::to_string(t.height) + ", " + counted(t.samples, "frame", "frames");
    if (t.frameRate > 0) line += " at " + number(t.frameRate, "%.3f") + " frames/s";
  } else if (t.kind == "sound") {
    line += ", " + number(t.soundRate, "%g") + " Hz, " + counted(t.channels, "channel", "channels") + ", " +
            std::to_string(t.bits) + " bits";
  } else {
    line += ", " + counted(t.samples, "sample", "samples");
  }
  line += ", " + number(t.seconds, "%.3f") + " s";
  if (std::fabs(t.mediaSeconds - t.seconds) >= 0.0005) line += " (media " + number(t.mediaSeconds, "%.3f") + " s)";
  if (t.samplesPastEnd > 0) line += ", " + std::to_string(t.samplesPastEnd) + " samples past the end of the file";
  if (t.tablesDamaged) line += ", sample tables damaged";
  for (const EditFacts& e : t.edits) {
    line += "\n    edit at " + number(e.start, "%.3f") + " s for " + number(e.seconds, "%.3f") + " s: ";
    line += e.mediaTime < 0 ? std::string("empty") : "media from " + number(e.mediaTime, "%.3f") + " s";
    if (e.mediaTime >= 0 && e.rate != 1) line += " at rate " + number(e.rate, "%.4f");
  }
  return line;
}

void printText(const std::string& path, const MovieFacts& facts, const DecoderView* decoder) {
  std::printf("%s\n", path.c_str());
  if (facts.read) {
    std::printf("  %s, %s, %.3f s by its header\n", counted((long long)facts.fileBytes, "byte", "bytes").c_str(),
                counted((long long)facts.tracks.size(), "track", "tracks").c_str(), facts.seconds);
    for (const TrackFacts& track : facts.tracks) std::printf("%s\n", trackLine(track).c_str());
  }
  if (decoder == nullptr) {
    std::printf("  decoder: does not open it\n");
    return;
  }
  const DecoderView& view = *decoder;
  std::printf("  decoder: %.3f s; ", view.info.duration);
  if (view.hasPictures()) {
    std::printf("pictures %d x %d", view.video.width, view.video.height);
    if (view.video.frameRate > 0) std::printf(" at %g frames/s", view.video.frameRate);
    if (view.video.pixelAspect != 1) std::printf(", pixel aspect %g", view.video.pixelAspect);
    std::printf(" as 24-bit RGB");
  } else {
    std::printf("no pictures");
  }
  if (view.hasSound())
    std::printf("; sound delivered as %d Hz, %s, %d bits\n", view.delivered.sampleRate,
                counted(view.delivered.channels, "channel", "channels").c_str(), view.delivered.bitsPerSample);
  else
    std::printf("; no sound\n");
}

std::string trackJson(const TrackFacts& t) {
  std::string edits, others;
  for (const std::string& other : t.otherCodecs) others += (others.empty() ? "" : ",") + jsonText(other);
  for (const EditFacts& e : t.edits)
    edits += std::string(edits.empty() ? "" : ",") + "{\"start\":" + number(e.start) + ",\"seconds\":" + number(e.seconds) +
             ",\"mediaTime\":" + number(e.mediaTime) + ",\"rate\":" + number(e.rate) + "}";
  return "{\"track\":" + std::to_string(t.number) + ",\"id\":" + std::to_string(t.id) + ",\"kind\":" + jsonText(t.kind) +
         ",\"enabled\":" + (t.enabled ? "true" : "false") + ",\"codec\":" + jsonText(t.codec) +
         ",\"otherCodecs\":[" + others + "],\"codecName\":" + jsonText(t.codecName) + ",\"decoded\":" + (t.decodable ? "true" : "false") +
         ",\"descriptions\":" + std::to_string(t.descriptions) + ",\"width\":" + std::to_string(t.width) +
         ",\"height\":" + std::to_string(t.height) + ",\"samples\":" + std::to_string(t.samples) +
         ",\"frameRate\":" + number(t.frameRate) + ",\"soundRate\":" + number(t.soundRate) +
         ",\"channels\":" + std::to_string(t.channels) + ",\"bits\":" + std::to_string(t.bits) +
         ",\"seconds\":" + number(t.seconds) + ",\"mediaSeconds\":" + number(t.mediaSeconds) + ",\"samplesPastEnd\":" + std::to_string(t.samplesPastEnd) +
         ",\"tablesDamaged\":" + (t.tablesDamaged ? "true" : "false") + ",\"edits\":[" + edits + "]}";
}

void printJson(const std::string& path, const MovieFacts& facts, const DecoderView* decoder) {
  std::string tracks;
  for (const TrackFacts& track : facts.tracks) {
    // Appended piece by piece: GCC 12 at -O3 warns falsely of overlapping copies for a
    // C string plus a std::string.
    if (!tracks.empty()) tracks += ',';
    tracks += trackJson(track);
  }
  if (decoder == nullptr) {
    std::printf("{\"file\":%s,\"fileBytes\":%llu,\"movieSeconds\":%.6f,\"tracks\":[%s],\"opened\":false}\n",
                jsonText(path).c_str(), (unsigned long long)facts.fileBytes, facts.seconds, tracks.c_str());
    return;
  }
  const DecoderView& view = *decoder;
  std::printf(
      "{\"file\":%s,\"fileBytes\":%llu,\"movieSeconds\":%.6f,\"tracks\":[%s],\"opened\":true,"
      "\"streams\":%d,\"audio\":%s,\"video\":%s,\"duration\":%.6f,"
      "\"videoFormat\":{\"width\":%d,\"height\":%d,\"frameRate\":%g,\"pixelAspect\":%g},\"pixelFormat\":%d,"
      "\"audioFormat\":{\"sampleRate\":%d,\"channels\":%d,\"bitsPerSample\":%d},"
      "\"audioDataFormat\":{\"sampleRate\":%d,\"channels\":%d,\"bitsPerSample\":%d}}\n",
      jsonText(path).c_str(), (unsigned long long)facts.fileBytes, facts.seconds, tracks.c_str(), view.info.streams,
      view.hasSound() ? "true" : "false", (view.info.streams & ORVA_STREAM_VIDEO) ? "true" : "false",
      view.info.duration, view.video.width, view.video.height, view.video.frameRate, view.video.pixelAspect,
      view.pixelFormat, view.source.sampleRate, view.source.channels, view.source.bitsPerSample,
      view.delivered.sampleRate, view.delivered.channels, view.delivered.bitsPerSample);
}

int runInfo(PluginHost& host, const InfoRequest& request) {
  int status = kExitSuccess;
  for (const std::string& path : request.movies) {
    DecoderHandle movie;
    std::optional<DecoderView> view;
    if (movie.open(host, path, 0.0, "orva info")) {
      view = viewOf(movie.session());
      movie.warnOfMissingSamples("orva info");
    } else {
      status = kExitFailure;
      // The tracks of a file the container reader takes are still shown, beside the refusal.
      if (!movie.facts().read) continue;
    }
    const DecoderView* decoder = view ? &*view : nullptr;
    if (request.json)
      printJson(path, movie.facts(), decoder);
    else
      printText(path, movie.facts(), decoder);
    std::fflush(stdout);
  }
  return status;
}

}  // namespace

Runner defineInfo(CLI::App& command) {
  auto request = std::make_shared<InfoRequest>();
  command.add_option("MOVIE", request->movies, "the movies (.mov or .qt; .mp4, .m4v, .3gp and .3g2 files too)")->required()->type_name("");
  command.add_flag("--json", request->json, "one JSON object per movie and line instead of text");
  command.footer(
      "For each movie: its tracks as the file states them (kind, codec, size, frames and rate, sound rate, "
      "channels and bits, length, edits), then what the decoder reports. A movie that does not open gets one "
      "line on standard error that says why; the others are still shown.");
  return [request](PluginHost& host) { return runInfo(host, *request); };
}

}  // namespace orva::tool
