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
#include "json_writer.h"
#include "plugin_host.h"

extern "C" {
#include <libavutil/rational.h>
}

namespace orva::tool {
namespace {

// Shows for each movie two views side by side: the tracks the container reader found and what the
// opened decoder session reports. runInfo opens the movies one after another, takes the reader's
// facts from the handle and copies the session's answers into a DecoderView. It passes both to
// printText or movieJson, with a null view standing for a movie the decoder refused. Text goes out
// movie by movie, while JSON gathers in one writer and is printed once at the end.
struct InfoRequest {
  std::vector<std::string> movies;
  bool json = false;
};

// The format has to take exactly one double. Output longer than 63 characters is cut off, not
// overrun.
std::string number(double value, const char* format = "%.6f") {
  char text[64];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

// Only exactly 1 takes the singular: "1 frame", but "0 frames" and "2 frames".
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
  // Judged by the dimensions, not by a stream flag as for sound.
  bool hasPictures() const { return video.width > 0 && video.height > 0; }
};

// Needs an open session. The results are copied into the view and the session pointer is not kept;
// fields a call leaves alone stay zero, which reads as no pictures and no sound.
DecoderView viewOf(ORVA_DecoderSession* s) {
  DecoderView view;
  s->GetStreamInfo(s, &view.info);
  s->GetVideoFormat(s, &view.video);
  s->GetAudioFormat(s, &view.source);
  s->GetAudioDataFormat(s, &view.delivered);
  view.pixelFormat = s->GetPixelFormat(s);
  return view;
}

// Builds one line from the facts that apply, such as "track 1 (id 1): video, 'avc1' H.264,
// 320x240, 250 frames at 25.000 frames/s, 10.000 s", and adds an indented line for each edit.
// Unknown or ordinary values are left out, so the line grows only where there is something to
// tell.
std::string trackLine(const TrackFacts& t) {
  std::string line = "  track " + std::to_string(t.number) + " (id " + std::to_string(t.id) + "): " + t.kind;
  if (!t.enabled) line += " (disabled)";
  if (!t.codec.empty()) line += ", '" + t.codec + "'" + (t.codecName.empty() ? "" : " " + t.codecName);
  // Limited to pictures and sound; for other kinds of track the remark would appear without
  // meaning anything to the reader.
  if (!t.decodable && (t.kind == "video" || t.kind == "sound")) line += " (not decoded)";
  for (const std::string& other : t.otherCodecs) line += " and '" + other + "'";
  if (t.descriptions > 1) line += " (" + counted(t.descriptions, "description", "descriptions") + ")";
  if (t.kind == "video") {
    line +=
        ", " + std::to_string(t.width) + "x" + std::to_string(t.height) + ", " + counted(t.samples, "frame", "frames");
    if (t.frameRate > 0) line += " at " + number(t.frameRate, "%.3f") + " frames/s";
  } else if (t.kind == "sound") {
    line += ", " + number(t.soundRate, "%g") + " Hz, " + counted(t.channels, "channel", "channels") + ", " +
            std::to_string(t.bits) + " bits";
  } else {
    line += ", " + counted(t.samples, "sample", "samples");
  }
  line += ", " + number(t.seconds, "%.3f") + " s";
  // The lengths are printed to three decimals, so a difference below half of the last digit is
  // treated as none. trackJson uses the same limit.
  if (std::fabs(t.mediaSeconds - t.seconds) >= 0.0005) line += " (media " + number(t.mediaSeconds, "%.3f") + " s)";
  if (t.samplesPastEnd > 0) line += ", " + std::to_string(t.samplesPastEnd) + " samples past the end of the file";
  if (t.tablesDamaged) line += ", sample tables damaged";
  for (const EditFacts& e : t.edits) {
    line += "\n    edit at " + number(e.start, "%.3f") + " s for " + number(e.seconds, "%.3f") + " s: ";
    // A negative media time marks an empty edit, which shows no media; a rate would say nothing
    // there and is not printed.
    line += e.mediaTime < 0 ? std::string("empty") : "media from " + number(e.mediaTime, "%.3f") + " s";
    if (e.mediaTime >= 0 && e.rate != 1) line += " at rate " + number(e.rate, "%.4f");
  }
  return line;
}

// The two sources are independent: facts.read decides whether tracks are listed, and a null
// decoder ends the text with the refusal.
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
    // Square pixels are the ordinary case and go unmentioned.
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

// A frame rate as ffprobe gives it, a ratio of whole numbers ("30000/1001").
std::string frameRateRatio(double rate) {
  // av_d2q finds a close fraction whose numerator and denominator stay within 100000. A rate of
  // 29.97002997 comes back as 30000/1001, and 25 as 25/1.
  const AVRational ratio = av_d2q(rate, 100000);
  return std::to_string(ratio.num) + "/" + std::to_string(ratio.den);
}

// Writes one object into the array the caller has opened. Optional keys appear only when they have
// a value, so readers of the JSON must allow for their absence.
void trackJson(JsonWriter& json, const TrackFacts& t) {
  json.openObject();
  // The index counts from 0 while the track number, as shown in the text output, counts from 1.
  json.integer("index", t.number - 1);
  json.integer("id", t.id);
  // The types ffprobe names streams by, and the track's own kind for the others.
  const bool picturesOrSound = t.kind == "video" || t.kind == "sound";
  json.text("codec_type", t.kind == "video" ? "video" : t.kind == "sound" ? "audio" : "data");
  if (!picturesOrSound) json.text("kind", t.kind);
  json.boolean("enabled", t.enabled);
  json.text("codec_tag_string", t.codec);
  if (!t.codecName.empty()) json.text("codec_long_name", t.codecName);
  if (picturesOrSound) json.boolean("decoded", t.decodable);
  json.integer("descriptions", t.descriptions);
  if (!t.otherCodecs.empty()) {
    json.openArray("other_codec_tags");
    for (const std::string& other : t.otherCodecs) json.text("", other);
    json.close();
  }
  if (t.kind == "video") {
    json.integer("width", t.width);
    json.integer("height", t.height);
    // The rate is given twice, as a ratio and as a plain number; both are left out when it is not
    // known.
    if (t.frameRate > 0) {
      json.text("avg_frame_rate", frameRateRatio(t.frameRate));
      json.number("frame_rate", t.frameRate);
    }
  }
  if (t.kind == "sound") {
    json.number("sample_rate", t.soundRate);
    json.integer("channels", t.channels);
    json.integer("bits_per_sample", t.bits);
  }
  json.integer("nb_frames", t.samples);
  json.number("duration", t.seconds);
  if (std::fabs(t.mediaSeconds - t.seconds) >= 0.0005) json.number("media_duration", t.mediaSeconds);
  if (t.samplesPastEnd > 0) json.integer("samples_past_end", int64_t(t.samplesPastEnd));
  if (t.tablesDamaged) json.boolean("tables_damaged", true);
  // Present even without edits, as an empty array, unlike other_codec_tags, which is left out when
  // there are none.
  json.openArray("edits");
  for (const EditFacts& e : t.edits) {
    json.openObject();
    json.number("start", e.start);
    json.number("duration", e.seconds);
    if (e.mediaTime < 0) {
      json.boolean("empty", true);
    } else {
      json.number("media_time", e.mediaTime);
      json.number("rate", e.rate);
    }
    json.close();
  }
  // The first close ends the edits array, the second the track's object. Each open call needs its
  // own close, innermost first.
  json.close();
  json.close();
}

// There are two shapes of refusal. A file that neither the reader nor the decoder takes becomes
// just a filename and an error. If only the decoder refuses, the tracks are still listed and the
// error moves into the "decoder" object, beside "opened": false.
void movieJson(JsonWriter& json, const std::string& path, const MovieFacts& facts, const DecoderView* decoder,
               const std::string& openError) {
  json.openObject();
  json.text("filename", path);
  if (!facts.read && decoder == nullptr) {
    json.text("error", openError);
    json.close();
    return;
  }
  json.integer("size", int64_t(facts.fileBytes));
  json.number("duration", facts.seconds);
  json.integer("nb_tracks", int64_t(facts.tracks.size()));
  json.openArray("tracks");
  for (const TrackFacts& track : facts.tracks) trackJson(json, track);
  json.close();
  json.openObject("decoder");
  json.boolean("opened", decoder != nullptr);
  if (decoder == nullptr) {
    json.text("error", openError);
  } else {
    const DecoderView& view = *decoder;
    json.number("duration", view.info.duration);
    json.boolean("has_video", view.hasPictures());
    json.boolean("has_sound", view.hasSound());
    if (view.hasPictures()) {
      json.openObject("video");
      json.integer("width", view.video.width);
      json.integer("height", view.video.height);
      json.number("pixel_aspect", view.video.pixelAspect);
      json.text("pixel_format", "rgb24");
      json.close();
    }
    if (view.hasSound()) {
      json.openObject("sound");
      json.integer("sample_rate", view.delivered.sampleRate);
      json.integer("channels", view.delivered.channels);
      json.integer("bits_per_sample", view.delivered.bitsPerSample);
      json.close();
    }
  }
  json.close();
  json.close();
}

// A movie that does not open sets the failure status but does not stop the loop, and a later
// success does not reset it.
int runInfo(PluginHost& host, const InfoRequest& request) {
  int status = kExitSuccess;
  JsonWriter json;
  json.openObject();
  json.openArray("movies");
  for (const std::string& path : request.movies) {
    // Made anew in each round, so no session or facts carry over from the movie before.
    DecoderHandle movie;
    std::optional<DecoderView> view;
    if (movie.open(host, path, 0.0, "orva info")) {
      view = viewOf(movie.session());
      movie.warnOfMissingSamples("orva info");
    } else {
      status = kExitFailure;
    }
    // Points into view, which lives to the end of this round; null is how both printers learn that
    // the movie was refused.
    const DecoderView* decoder = view ? &*view : nullptr;
    if (request.json) {
      movieJson(json, path, movie.facts(), decoder, movie.openError());
      continue;
    }
    // The tracks of a file the container reader takes are still shown, beside the refusal.
    if (decoder == nullptr && !movie.facts().read) continue;
    printText(path, movie.facts(), decoder);
    // Standard output is buffered when it goes to a pipe or file, standard error is not. Flushing
    // after each movie keeps its text ahead of messages about the next one when both go to the
    // same place.
    std::fflush(stdout);
  }
  // The document is complete only after the last movie, so nothing reaches standard output before
  // then.
  if (request.json) std::fputs(json.finish().c_str(), stdout);
  return status;
}

}  // namespace

// The request is shared with the runner for the same reason as in the other commands: parsing
// fills it after this function returns.
Runner defineInfo(CLI::App& command) {
  auto request = std::make_shared<InfoRequest>();
  command.add_option("MOVIE", request->movies, "the movies (.mov or .qt; .mp4, .m4v, .3gp and .3g2 files too)")
      ->required()
      ->type_name("");
  command.add_flag("--json", request->json,
                   "one JSON document for all the movies, shaped as ffprobe's: {\"movies\": [...]}, a movie that "
                   "does not open as an object with its \"error\"");
  command.footer(
      "For each movie: its tracks as the file states them (kind, codec, size, frames and rate, sound rate, "
      "channels and bits, length, edits), then what the decoder reports. A movie that does not open gets one "
      "line on standard error that says why; the others are still shown.");
  return [request](PluginHost& host) { return runInfo(host, *request); };
}

}  // namespace orva::tool
