// orva convert: reads a movie with the decoder type and writes it again with the encoder type,
// through the plug-in's interface only, as any host would.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <memory>
#include <string>

#include "commands.h"
#include "convert_sources.h"
#include "decoder_handle.h"
#include "checks.h"
#include "platform/container/movie_writer.h"
#include "plugin_host.h"
#include "progress.h"

namespace orva::tool {

namespace container = orva::platform::container;
namespace {

volatile std::sig_atomic_t interrupted = 0;
void onInterrupt(int) { interrupted = 1; }

double secondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

std::string megabytes(int64_t bytes) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f MB", double(bytes) / 1e6);
  return text;
}

// What the encoder's callbacks need, reached through their user value.
struct Conversion {
  FrameFeeder* frames = nullptr;
  SoundFeeder* sound = nullptr;
  double duration = 0;
  int64_t estimate = 0;
  int32_t mode = 0;
  std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
  ProgressBar bar{"s"};
};

int32_t ORVA_CALL frameSource(void* user, ORVA_EncoderSession*, uint8_t* frame, int32_t stride) {
  return static_cast<Conversion*>(user)->frames->fill(frame, stride) ? 0 : 1;
}

int32_t ORVA_CALL audioSource(void* user, ORVA_EncoderSession*, void* buffer, int32_t capacity, int32_t* written) {
  *written = static_cast<Conversion*>(user)->sound->fill(buffer, capacity);
  return 0;
}

int32_t ORVA_CALL progressReport(void* user, ORVA_EncoderSession* session) {
  Conversion& c = *static_cast<Conversion*>(user);
  if (interrupted) return 0;
  double share = 0;
  session->GetProgress(session, &share, c.duration);
  int64_t running = 0;
  session->EstimateRunningSize(session, &running, c.duration, c.mode);
  const double elapsed = secondsSince(c.started);
  const int64_t frames = c.frames != nullptr ? c.frames->framesGiven() : 0;
  char extra[128];
  std::snprintf(extra, sizeof extra, "%.0f frames/s  %s of about %s", elapsed > 0 ? double(frames) / elapsed : 0.0,
                megabytes(running).c_str(), megabytes(c.estimate).c_str());
  c.bar.show(share * c.duration, c.duration, extra);
  return 1;
}

// Removes what a failed run left, unless the user keeps it; says so either way.
void dropPartial(const std::string& path, bool keep) {
  if (keep) {
    std::fprintf(stderr, "orva convert: the incomplete %s is kept (--keep-partial)\n", path.c_str());
    return;
  }
  if (std::remove(path.c_str()) == 0) std::fprintf(stderr, "orva convert: removed the incomplete %s\n", path.c_str());
}

struct ConvertRequest {
  std::string input;
  std::string output;
  double videoQuality = 0.5;
  double audioQuality = 0.8;
  double fps = 0;  // 0: from the input's picture times
  std::string size;
  int mode = 0;
  bool noVideo = false;
  bool noSound = false;
  bool keepPartial = false;
  bool fastStart = false;
};

}  // namespace

static int runConvert(PluginHost& host, const ConvertRequest& request) {
  double fps = request.fps;
  long long sizeWidth = 0, sizeHeight = 0;
  if (!request.size.empty()) splitPair(request.size, sizeWidth, sizeHeight);
  const std::string& input = request.input;
  const std::string& output = request.output;

  DecoderHandle movie;
  if (!movie.open(host, input, 0.0, "orva convert")) return 1;
  ORVA_DecoderSession* decoder = movie.session();
  ORVA_StreamInfo info{};
  decoder->GetStreamInfo(decoder, &info);
  ORVA_VideoFormat sourceVideo{};
  decoder->GetVideoFormat(decoder, &sourceVideo);
  ORVA_AudioFormat sourceSound{};
  decoder->GetAudioDataFormat(decoder, &sourceSound);
  const bool hasPictures = sourceVideo.width > 0 && sourceVideo.height > 0;
  const bool hasSound = (info.streams & ORVA_STREAM_AUDIO) != 0 && sourceSound.channels > 0;

  ORVA_EncodeFormat format{};
  format.pixelFormat = 1;
  format.videoQuality = request.videoQuality;
  format.audioQuality = request.audioQuality;
  format.video.pixelAspect = 1.0;
  format.audio.bitsPerSample = 16;
  format.videoEnabled = hasPictures && !request.noVideo ? 1 : 0;
  format.audioEnabled = hasSound && !request.noSound ? 1 : 0;
  if (format.videoEnabled == 0 && format.audioEnabled == 0) {
    std::fprintf(stderr, "orva convert: %s has nothing to write (%s)\n", input.c_str(),
                 hasPictures || hasSound ? "every track left out" : "no pictures and no sound");
    return 1;
  }
  const ORVA_EncoderType* encoder = host.encoder();
  double videoEnd = info.duration;
  // A cut file: the pictures stop where its samples do, instead of repeating the last whole one.
  const bool cut = movie.warnOfMissingSamples("orva convert");
  if (const double missing = movie.facts().missingFrom("video"); missing >= 0) videoEnd = std::min(videoEnd, missing);
  if (format.videoEnabled != 0) {
    if (fps <= 0) {
      // The rate of the one video track, from its sample table, when its edits play it as it is
      // stored: exactly when every picture lasts as long, else when it is one of the common
      // rates; otherwise (pictures of varying length) the times of the first pictures tell.
      const TrackFacts* only = nullptr;
      int videoTracks = 0;
      for (const TrackFacts& track : movie.facts().tracks) {
        if (track.kind != "video" || !track.enabled) continue;
        ++videoTracks;
        only = &track;
      }
      bool plain = only != nullptr;
      if (plain)
        for (const EditFacts& edit : only->edits) plain = plain && (edit.mediaTime < 0 || edit.rate == 1.0);
      if (videoTracks == 1 && plain) fps = only->constantFrameRate ? only->frameRate : commonFrameRate(only->frameRate);
    }
    if (fps <= 0) {
      DecoderHandle timing;
      if (timing.open(host, input, 0.0, "orva convert")) {
        fps = frameRateOf(typicalFrameDuration(timing.session()));
      }
      if (fps <= 0) fps = 25;
    }
    format.video.width = sizeWidth > 0 ? int32_t(sizeWidth) : sourceVideo.width;
    format.video.height = sizeHeight > 0 ? int32_t(sizeHeight) : sourceVideo.height;
    format.video.frameRate = fps;
    encoder->AdjustVideoFormat(encoder, &format.video);
  }
  if (format.audioEnabled != 0) {
    format.audio = sourceSound;
    encoder->AdjustAudioFormat(encoder, &format.audio);
  }

  Conversion conversion;
  conversion.duration = info.duration > 0 ? info.duration : 1.0;
  conversion.mode = int32_t(request.mode);
  encoder->EstimateSize(encoder, &conversion.estimate, &format, conversion.duration, conversion.mode, nullptr);

  const std::u16string path16 = utf16(output);
  ORVA_EncoderSession* session = nullptr;
  const int32_t created = encoder->Create(encoder, &session, path16.c_str(), &format);
  if (created != ORVA_OK) {
    const char* why = created == ORVA_ERR_NOT_HANDLED ? "only .mov and .qt names are written"
                      : created == ORVA_ERR_CREATE_FILE ? "the file cannot be created there"
                      : created == ORVA_ERR_BAD_PARAMETER ? "the encoder refuses this format"
                                                          : "the encoder could not be set up";
    std::fprintf(stderr, "orva convert: cannot write %s: %s: %s\n", output.c_str(), why, resultName(created).c_str());
    return 1;
  }

  FrameFeeder frames(decoder, sourceVideo.width, sourceVideo.height, format.video.width, format.video.height,
                     format.video.frameRate, videoEnd);
  SoundFeeder sound(decoder, 2 * (sourceSound.channels > 0 ? sourceSound.channels : 1), sourceSound.sampleRate);
  conversion.frames = format.videoEnabled != 0 ? &frames : nullptr;
  conversion.sound = &sound;
  if (format.videoEnabled != 0) session->SetFrameSource(session, frameSource, &conversion);
  if (format.audioEnabled != 0) session->SetAudioSource(session, audioSource, &conversion);
  session->SetProgressCallback(session, progressReport, &conversion);

  interrupted = 0;
  struct sigaction action {}, previous {};
  action.sa_handler = onInterrupt;
  sigaction(SIGINT, &action, &previous);
  const int32_t ran = session->Run(session);
  sigaction(SIGINT, &previous, nullptr);
  conversion.bar.clear();
  int64_t finalSize = 0;
  session->EstimateRunningSize(session, &finalSize, conversion.duration, conversion.mode);
  session->Destroy(session);
  if (ran != ORVA_OK) {
    const char* why = ran == ORVA_ERR_CANCELLED ? "cancelled" : ran == ORVA_ERR_ENCODE ? "writing failed" : "the run failed";
    std::fprintf(stderr, "orva convert: %s: %s\n", why, resultName(ran).c_str());
    dropPartial(output, request.keepPartial);
    return ran == ORVA_ERR_CANCELLED ? 130 : 1;
  }
  if (request.fastStart) {
    const container::Result moved = container::putMovieAtomFirst(output);
    if (moved != container::Result::ok) {
      std::fprintf(stderr, "orva convert: the movie atom could not be moved in front of the media data (%s)\n",
                   moved == container::Result::readFailed ? "a read or write failed" : "the written movie reads back wrong");
      if (moved == container::Result::readFailed) dropPartial(output, request.keepPartial);
      return 1;
    }
  }
  std::printf("%s: %lld frames at %.3f frames/s, %.2f s of sound, in %.1f s\n", output.c_str(),
              (long long)frames.framesGiven(), format.videoEnabled ? format.video.frameRate : 0.0,
              format.audioEnabled ? double(sound.bytesGiven()) / (2.0 * sourceSound.channels * sourceSound.sampleRate) : 0.0,
              secondsSince(conversion.started));
  if (cut) {
    std::fprintf(stderr, "orva convert: warning: %s holds only what its cut input holds\n", output.c_str());
    return kExitFailure;
  }
  return 0;
}

Runner defineConvert(CLI::App& command) {
  auto request = std::make_shared<ConvertRequest>();
  command.add_option("IN", request->input, "the movie to read (.mov or .qt)")->required()->type_name("");
  command.add_option("OUT", request->output, "the movie to write (.mov or .qt), replaced if it exists")->required()->type_name("");
  command.add_option("--video-quality", request->videoQuality, "video quality (default 0.5)")->type_name("Q")->check(numberIn(0, 1));
  command.add_option("--audio-quality", request->audioQuality,
                     "audio quality (default 0.8: IMA 4:1; up to 0.3: QDesign Music 2)")
      ->type_name("Q")->check(numberIn(0, 1));
  command.add_option("--fps", request->fps, "frames per second (default: from the input's picture times)")
      ->type_name("R")->check(numberIn(0, 1000, true));
  command.add_option("--size", request->size, "picture size (default the input's)")
      ->type_name("WxH")->check(pairIn(1, 32767, 1, 32767, "WIDTHxHEIGHT", "640x360"));
  command.add_option("--mode", request->mode, "estimate mode for the size shown, 0 to 3 (default 0)")
      ->type_name("M")->check(wholeNumberIn(0, 3));
  command.add_flag("--no-video", request->noVideo, "leave the pictures out");
  command.add_flag("--no-sound", request->noSound, "leave the sound out");
  command.add_flag("--keep-partial", request->keepPartial, "keep the incomplete output of a failed run");
  command.add_flag("--faststart", request->fastStart,
                   "move the movie atom in front of the media data once written, for players that read the file as it arrives");
  command.footer("On a terminal a progress bar shows the time left and the size expected; Ctrl-C cancels (exit "
                 "status 130). A failed or cancelled run removes its incomplete output unless --keep-partial.");
  return [request](PluginHost& host) { return runConvert(host, *request); };
}

}  // namespace orva::tool

