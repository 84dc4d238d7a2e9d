// orva convert: reads a movie with the decoder type and writes it again with the encoder type,
// through the plug-in's interface only, as any host would.
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <string>

#include "commands.h"
#include "convert_sources.h"
#include "decoder_handle.h"
#include "options.h"
#include "plugin_host.h"
#include "progress_line.h"

namespace orva::tool {
namespace {

volatile std::sig_atomic_t interrupted = 0;
void onInterrupt(int) { interrupted = 1; }

double secondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

std::string clock(double seconds) {
  if (!std::isfinite(seconds) || seconds < 0) return "--:--";
  const long long whole = (long long)seconds;
  char text[32];
  std::snprintf(text, sizeof text, "%lld:%02lld", whole / 60, whole % 60);
  return text;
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
  ProgressLine line;
  bool terminal = isatty(STDERR_FILENO) == 1;
  double lastPlainReport = -1;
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
  const double remaining = share > 0.001 ? elapsed * (1.0 - share) / share : NAN;
  const int64_t frames = c.frames != nullptr ? c.frames->framesGiven() : 0;
  char text[256];
  if (c.terminal) {
    const int width = 30;
    const int filled = int(std::fmin(std::fmax(share, 0.0), 1.0) * width);
    std::snprintf(text, sizeof text, "[%s%s] %5.1f%%  %s elapsed, %s left  %.0f frames/s  %s of about %s",
                  std::string(size_t(filled), '#').c_str(), std::string(size_t(width - filled), '.').c_str(),
                  share * 100.0, clock(elapsed).c_str(), clock(remaining).c_str(),
                  elapsed > 0 ? double(frames) / elapsed : 0.0, megabytes(running).c_str(),
                  megabytes(c.estimate).c_str());
    c.line.show(text);
  } else if (elapsed - c.lastPlainReport >= 5.0) {
    c.lastPlainReport = elapsed;
    std::fprintf(stderr, "orva convert: %.0f%% after %s, %lld frames, size about %s\n", share * 100.0,
                 clock(elapsed).c_str(), (long long)frames, megabytes(running).c_str());
  }
  return 1;
}

bool parseSize(const std::string& text, int32_t& width, int32_t& height) {
  int w = 0, h = 0;
  char x = 0;
  if (std::sscanf(text.c_str(), "%d%c%d", &w, &x, &h) != 3 || (x != 'x' && x != 'X') || w < 1 || h < 1) return false;
  width = w;
  height = h;
  return true;
}

// Removes what a failed run left, unless the user keeps it; says so either way.
void dropPartial(const std::string& path, bool keep) {
  if (keep) {
    std::fprintf(stderr, "orva convert: the incomplete %s is kept (--keep-partial)\n", path.c_str());
    return;
  }
  if (std::remove(path.c_str()) == 0) std::fprintf(stderr, "orva convert: removed the incomplete %s\n", path.c_str());
}

constexpr const char* kUsage =
    "usage: orva convert IN OUT.mov [--video-quality Q] [--audio-quality Q] [--fps R] [--size WxH] [--mode M] "
    "[--no-video] [--no-sound] [--keep-partial]";

}  // namespace

int runConvert(PluginHost& host, const std::vector<std::string>& args) {
  Options options;
  std::string error;
  double videoQuality = 0.5, audioQuality = 0.8, fps = 0;
  long long mode = 0;
  const bool parsed = options.parse(args, {"video-quality", "audio-quality", "fps", "size", "mode"},
                                    {"no-video", "no-sound", "keep-partial"}, error) &&
                      options.number("video-quality", 0.5, videoQuality, error) &&
                      options.number("audio-quality", 0.8, audioQuality, error) &&
                      options.number("fps", 0, fps, error) && options.integer("mode", 0, mode, error);
  if (parsed && error.empty() && options.positional().size() != 2) error = kUsage;
  if (parsed && error.empty() && options.has("fps") && !(fps > 0 && fps <= 1000)) error = "--fps wants a rate above 0, at most 1000";
  int32_t sizeWidth = 0, sizeHeight = 0;
  if (parsed && error.empty() && options.has("size") && !parseSize(*options.text("size"), sizeWidth, sizeHeight))
    error = "--size wants WIDTHxHEIGHT, for example 640x360";
  if (!error.empty()) {
    std::fprintf(stderr, "orva convert: %s\n", error.c_str());
    return 2;
  }
  const std::string& input = options.positional()[0];
  const std::string& output = options.positional()[1];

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
  format.videoQuality = videoQuality;
  format.audioQuality = audioQuality;
  format.video.pixelAspect = 1.0;
  format.audio.bitsPerSample = 16;
  format.videoEnabled = hasPictures && !options.has("no-video") ? 1 : 0;
  format.audioEnabled = hasSound && !options.has("no-sound") ? 1 : 0;
  if (format.videoEnabled == 0 && format.audioEnabled == 0) {
    std::fprintf(stderr, "orva convert: %s has nothing to write (%s)\n", input.c_str(),
                 hasPictures || hasSound ? "every track left out" : "no pictures and no sound");
    return 1;
  }
  const ORVA_EncoderType* encoder = host.encoder();
  double videoEnd = info.duration;
  if (format.videoEnabled != 0) {
    if (fps <= 0) {
      DecoderHandle timing;
      if (timing.open(host, input, 0.0, "orva convert")) {
        const double step = medianFrameDuration(timing.session());
        if (step > 0) fps = 1.0 / step;
      }
      if (fps <= 0) fps = 25;
    }
    format.video.width = sizeWidth > 0 ? sizeWidth : sourceVideo.width;
    format.video.height = sizeHeight > 0 ? sizeHeight : sourceVideo.height;
    format.video.frameRate = fps;
    encoder->AdjustVideoFormat(encoder, &format.video);
  }
  if (format.audioEnabled != 0) {
    format.audio = sourceSound;
    encoder->AdjustAudioFormat(encoder, &format.audio);
  }

  Conversion conversion;
  conversion.duration = info.duration > 0 ? info.duration : 1.0;
  conversion.mode = int32_t(mode);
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
  SoundFeeder sound(decoder, 2 * (sourceSound.channels > 0 ? sourceSound.channels : 1));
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
  int64_t finalSize = 0;
  session->EstimateRunningSize(session, &finalSize, conversion.duration, conversion.mode);
  session->Destroy(session);
  if (ran != ORVA_OK) {
    const char* why = ran == ORVA_ERR_CANCELLED ? "cancelled" : ran == ORVA_ERR_ENCODE ? "writing failed" : "the run failed";
    std::fprintf(stderr, "orva convert: %s: %s\n", why, resultName(ran).c_str());
    dropPartial(output, options.has("keep-partial"));
    return ran == ORVA_ERR_CANCELLED ? 130 : 1;
  }
  std::printf("%s: %lld frames at %.3f frames/s, %.2f s of sound, in %.1f s\n", output.c_str(),
              (long long)frames.framesGiven(), format.videoEnabled ? format.video.frameRate : 0.0,
              format.audioEnabled ? double(sound.bytesGiven()) / (2.0 * sourceSound.channels * sourceSound.sampleRate) : 0.0,
              secondsSince(conversion.started));
  return 0;
}

}  // namespace orva::tool
