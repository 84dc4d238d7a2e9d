// orva convert: reads a movie with the decoder type and writes it again with the encoder type,
// through the plug-in's interface only, as any host would.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <memory>
#include <string>

#include "checks.h"
#include "commands.h"
#include "convert_sources.h"
#include "decoder_handle.h"
#include "interruption.h"
#include "movie_names.h"
#include "output_file.h"
#include "output_policy.h"
#include "platform/container/movie_writer.h"
#include "plugin_host.h"
#include "progress.h"
#include "tool_options.h"

namespace orva::tool {

namespace container = orva::platform::container;
namespace {

// The steady clock does not jump when the system time is set, so rates and the final time stay
// right.
double secondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// What the encoder's callbacks need, reached through their user value. On an interruption the
// sources end, so that the encoder finishes the movie with what it holds so far.
struct Conversion {
  // Null when no pictures are written; progressReport tests for that.
  FrameFeeder* frames = nullptr;
  SoundFeeder* sound = nullptr;
  std::string writing;  // the file the encoder writes
  // Above 0 once runConvert has set it, even for a movie that gives no duration.
  double duration = 0;
  int64_t estimate = 0;
  int32_t mode = 0;
  // Starts when the struct is made, so the time in the summary includes setting up the encoder but
  // not reading the input's facts.
  std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
  ProgressBar bar{"s"};
};

// Answers 0 when a picture was put into frame and 1 when there are no more. The signal is tested
// first, so no further picture is decoded after an interruption.
int32_t ORVA_CALL frameSource(void* user, ORVA_EncoderSession*, uint8_t* frame, int32_t stride) {
  if (interruption() != 0) return 1;
  return static_cast<Conversion*>(user)->frames->fill(frame, stride) ? 0 : 1;
}

// The end of the sound is told by a written count of 0, not by the return value, which is 0 in
// both cases.
int32_t ORVA_CALL audioSource(void* user, ORVA_EncoderSession*, void* buffer, int32_t capacity, int32_t* written) {
  *written = interruption() != 0 ? 0 : static_cast<Conversion*>(user)->sound->fill(buffer, capacity);
  return 0;
}

int64_t fileSize(const std::string& path) {
  struct stat status {};
  return stat(path.c_str(), &status) == 0 ? int64_t(status.st_size) : -1;
}

// Called by the encoder during Run. due() comes first, so the size estimate and the stat call are
// skipped between redraws; the answer is 1 either way.
int32_t ORVA_CALL progressReport(void* user, ORVA_EncoderSession* session) {
  Conversion& c = *static_cast<Conversion*>(user);
  if (!c.bar.due()) return 1;
  double share = 0;
  session->GetProgress(session, &share, c.duration);
  ProgressExtras extras;
  session->EstimateRunningSize(session, &extras.bytesExpected, c.duration, c.mode);
  // Looks at the temporary file, which is the one that grows during the run; -1 when it cannot be
  // examined.
  extras.bytesWritten = fileSize(c.writing);
  const double elapsed = secondsSince(c.started);
  const int64_t frames = c.frames != nullptr ? c.frames->framesGiven() : 0;
  // An average since the start, not the current speed; the test on elapsed avoids a division by
  // zero.
  if (c.frames != nullptr && elapsed > 0) extras.framesPerSecond = double(frames) / elapsed;
  // The share of the work becomes seconds of movie: 0.25 of a 120 s movie shows as 30 s.
  c.bar.show(share * c.duration, c.duration, extras);
  return 1;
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

// Picks the output format from the input's facts and the options, reserves a temporary file, and
// lets the encoder pull pictures and sound through the callbacks. Run does the whole conversion;
// what follows it decides whether the temporary file is committed under the output's name.
static int runConvert(PluginHost& host, const ConvertRequest& request) {
  double fps = request.fps;
  long long sizeWidth = 0, sizeHeight = 0;
  // The text has passed pairIn, which uses splitPair too, so the result needs no test here.
  // Without --size both numbers stay 0, which selects the input's size further down.
  if (!request.size.empty()) splitPair(request.size, sizeWidth, sizeHeight);
  const std::string& input = request.input;
  const std::string& output = request.output;
  const char* command = "orva convert";
  if (!hasMovieName(output)) {
    printError(command, "cannot write %s: only .mov and .qt names are written", output.c_str());
    return kExitFailure;
  }
  if (!mayWrite(input, output, command)) return kExitFailure;

  DecoderHandle movie;
  if (!movie.open(host, input, 0.0, command)) return 1;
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
  // A track kind is written only when the input has it and no option leaves it out; the rest of
  // the function goes by these two flags.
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
  // A negative value means nothing is missing. With a duration of 60 s and samples missing from
  // 42.5 s on, videoEnd becomes 42.5.
  if (const double missing = movie.facts().missingFrom("video"); missing >= 0) videoEnd = std::min(videoEnd, missing);
  if (format.videoEnabled != 0) {
    // A rate given with --fps is above 0 and skips both ways of finding one.
    if (fps <= 0) {
      // The rate of the one video track, from its sample table, when its edits play it as it is
      // stored: exactly when every picture lasts as long, else when it is one of the common
      // rates; otherwise (pictures of varying length) the times of the first pictures tell.
      const TrackFacts* only = nullptr;
      int videoTracks = 0;
      for (const TrackFacts& track : movie.facts().tracks) {
        // Disabled tracks are passed over, so one enabled track beside a disabled one still counts
        // as the only one.
        if (track.kind != "video" || !track.enabled) continue;
        ++videoTracks;
        only = &track;
      }
      // Edits with a negative media time show no media and do not matter; any other edit must play
      // at rate 1.0, or the stored rate is not the rate seen.
      bool plain = only != nullptr;
      if (plain)
        for (const EditFacts& edit : only->edits) plain = plain && (edit.mediaTime < 0 || edit.rate == 1.0);
      if (videoTracks == 1 && plain) fps = only->constantFrameRate ? only->frameRate : commonFrameRate(only->frameRate);
    }
    // Reached with several video tracks, with edits that change the speed, or when the stored rate
    // gave nothing above 0.
    if (fps <= 0) {
      // A second session, so that measuring the picture times does not move the one that feeds the
      // encoder.
      DecoderHandle timing;
      if (timing.open(host, input, 0.0, "orva convert")) {
        fps = frameRateOf(typicalFrameDuration(timing.session()));
      }
      // The last resort when the input could not be measured either.
      if (fps <= 0) fps = 25;
    }
    format.video.width = sizeWidth > 0 ? int32_t(sizeWidth) : sourceVideo.width;
    format.video.height = sizeHeight > 0 ? int32_t(sizeHeight) : sourceVideo.height;
    format.video.frameRate = fps;
    // The encoder may change the size and rate in place, so the estimate, Create and the frame
    // feeder all read format.video after this call.
    encoder->AdjustVideoFormat(encoder, &format.video);
  }
  if (format.audioEnabled != 0) {
    // Replaces the whole audio format, including the 16 bits set above, with what the decoder
    // delivers; the encoder may then adjust it.
    format.audio = sourceSound;
    encoder->AdjustAudioFormat(encoder, &format.audio);
  }

  Conversion conversion;
  // A length of 1 s takes the place of a missing duration, so that the estimate and the progress
  // bar work with a length above zero.
  conversion.duration = info.duration > 0 ? info.duration : 1.0;
  conversion.mode = int32_t(request.mode);
  encoder->EstimateSize(encoder, &conversion.estimate, &format, conversion.duration, conversion.mode, nullptr);
  if (format.videoEnabled != 0)
    printDecision(command, "video: %dx%d at %.3f frames/s, quality %.3f", format.video.width, format.video.height,
                  format.video.frameRate, format.videoQuality);
  if (format.audioEnabled != 0)
    printDecision(command, "sound: %d Hz, %d channels from the decoder, quality %.3f", format.audio.sampleRate,
                  format.audio.channels, format.audioQuality);
  printDecision(command, "expected size: %.1f MB for %.3f s", double(conversion.estimate) / 1e6, conversion.duration);

  // The movie is written under a temporary name beside the output and takes its name only when
  // it is complete; the encoder writes only names of movies.
  OutputFile target;
  std::string error;
  // The temporary name needs a movie ending too, since Create refuses others with
  // ORVA_ERR_NOT_HANDLED.
  if (!target.reserve(output, ".mov", error)) {
    printError(command, "%s", error.c_str());
    return kExitFailure;
  }
  conversion.writing = target.temporaryPath();
  const std::u16string path16 = utf16(target.temporaryPath());
  ORVA_EncoderSession* session = nullptr;
  // From here on the encoder has its own session, which is destroyed after Run on every path
  // below.
  const int32_t created = encoder->Create(encoder, &session, path16.c_str(), &format);
  if (created != ORVA_OK) {
    const char* why = created == ORVA_ERR_NOT_HANDLED     ? "only .mov and .qt names are written"
                      : created == ORVA_ERR_CREATE_FILE   ? "the file cannot be created there"
                      : created == ORVA_ERR_BAD_PARAMETER ? "the encoder refuses this format"
                                                          : "the encoder could not be set up";
    std::fprintf(stderr, "orva convert: cannot write %s: %s: %s\n", output.c_str(), why, resultName(created).c_str());
    return 1;
  }

  FrameFeeder frames(decoder, sourceVideo.width, sourceVideo.height, format.video.width, format.video.height,
                     format.video.frameRate, videoEnd);
  // The second argument is the size of one frame at 2 bytes a sample, 4 for stereo. Counting at
  // least one channel keeps it above 0 for an input without sound, where the feeder is made but
  // not used.
  SoundFeeder sound(decoder, 2 * (sourceSound.channels > 0 ? sourceSound.channels : 1), sourceSound.sampleRate);
  conversion.frames = format.videoEnabled != 0 ? &frames : nullptr;
  conversion.sound = &sound;
  // The sources and the progress callback must be set before Run. They receive the address of
  // conversion, which points to the feeders; all of them are locals that live until Run has
  // returned.
  if (format.videoEnabled != 0) session->SetFrameSource(session, frameSource, &conversion);
  if (format.audioEnabled != 0) session->SetAudioSource(session, audioSource, &conversion);
  session->SetProgressCallback(session, progressReport, &conversion);

  const int32_t ran = session->Run(session);
  // Takes the progress line away before any message is printed.
  conversion.bar.clear();
  // Ends the session before the steps below reorder or rename the file it wrote.
  session->Destroy(session);
  const int64_t framesWritten = format.videoEnabled != 0 ? frames.framesGiven() : 0;
  // Bytes to seconds: at 44100 Hz in stereo a second is 176400 bytes, so 705600 bytes are 4 s. The
  // flag guarantees at least one channel.
  const double soundWritten = format.audioEnabled != 0
                                  ? double(sound.bytesGiven()) / (2.0 * sourceSound.channels * sourceSound.sampleRate)
                                  : 0.0;
  // Tested before ran, so a run that failed after a signal is still reported as interrupted.
  if (const int signal = interruption(); signal != 0) {
    // The sources ended early, so the encoder finished the movie with what it had.
    if (ran == ORVA_OK && request.keepPartial && (framesWritten > 0 || soundWritten > 0) && target.commit(error)) {
      printError(command, "interrupted; the movie written so far is kept in %s: %lld frames, %.2f s of sound",
                 output.c_str(), (long long)framesWritten, soundWritten);
    } else {
      printError(command, "interrupted; nothing was kept%s",
                 request.keepPartial ? "" : " (--keep-partial keeps what was written)");
    }
    return interruptedStatus();
  }
  if (ran != ORVA_OK) {
    const char* why = ran == ORVA_ERR_CANCELLED ? "cancelled"
                      : ran == ORVA_ERR_ENCODE  ? "writing failed"
                                                : "the run failed";
    // Unlike after an interruption, the encoder did not finish properly, so the message warns that
    // the kept file may not play.
    if (request.keepPartial && target.commit(error))
      printError(command,
                 "%s: %s; the incomplete %s is kept (--keep-partial), but a run that failed may leave a file "
                 "that does not play",
                 why, resultName(ran).c_str(), output.c_str());
    else
      printError(command, "%s: %s; nothing was kept", why, resultName(ran).c_str());
    // 130 is 128 + 2, the status of a program stopped by Ctrl-C.
    return ran == ORVA_ERR_CANCELLED ? 130 : 1;
  }
  if (framesWritten == 0 && soundWritten == 0) {
    printError(command, "%s gave no picture and no sound; nothing was written", input.c_str());
    return kExitFailure;
  }
  // Done on the temporary file, before the commit, so a failed move does not touch the output's
  // name.
  if (request.fastStart) {
    const container::Result moved = container::putMovieAtomFirst(target.temporaryPath());
    if (moved != container::Result::ok) {
      printError(
          command, "the movie atom could not be moved in front of the media data (%s); nothing was kept",
          moved == container::Result::readFailed ? "a read or write failed" : "the written movie reads back wrong");
      return kExitFailure;
    }
  }
  if (!target.commit(error)) {
    printError(command, "%s", error.c_str());
    return kExitFailure;
  }
  printSummary(stdout, "%s: %lld frames at %.3f frames/s, %.2f s of sound, in %.1f s\n", output.c_str(),
               (long long)framesWritten, format.videoEnabled ? format.video.frameRate : 0.0, soundWritten,
               secondsSince(conversion.started));
  // Called before the test for a cut input, so passed-over pictures are reported in that case too.
  const bool passedOver = frames.steps().reportPassedOver();
  // The movie is already in place; the failure status only tells the caller that it is shorter
  // than the input claims.
  if (cut) {
    printWarning(command, "%s holds only what its cut input holds", output.c_str());
    return kExitFailure;
  }
  return passedOver ? kExitFailure : kExitSuccess;
}

Runner defineConvert(CLI::App& command) {
  auto request = std::make_shared<ConvertRequest>();
  command.add_option("IN", request->input, "the movie to read (.mov or .qt; .mp4, .m4v, .3gp and .3g2 files too)")
      ->required()
      ->type_name("");
  command.add_option("OUT", request->output, "the movie to write (.mov or .qt)")->required()->type_name("");
  command.add_option("--video-quality", request->videoQuality, "video quality (default 0.5)")
      ->type_name("Q")
      ->check(numberIn(0, 1));
  command
      .add_option("--audio-quality", request->audioQuality,
                  "audio quality (default 0.8: IMA 4:1; up to 0.3: QDesign Music 2)")
      ->type_name("Q")
      ->check(numberIn(0, 1));
  // 0 is refused as a value because the field uses it for "take the rate from the input".
  command.add_option("--fps", request->fps, "frames per second (default: from the input's picture times)")
      ->type_name("R")
      ->check(numberIn(0, 1000, true));
  // The lower bound of 1 lets runConvert take a size above 0 as given by the user.
  command.add_option("--size", request->size, "picture size (default the input's)")
      ->type_name("WxH")
      ->check(pairIn(1, 32767, 1, 32767, "WIDTHxHEIGHT", "640x360"));
  command.add_option("--mode", request->mode, "estimate mode for the size shown, 0 to 3 (default 0)")
      ->type_name("M")
      ->check(wholeNumberIn(0, 3));
  command.add_flag("--no-video", request->noVideo, "leave the pictures out");
  command.add_flag("--no-sound", request->noSound, "leave the sound out");
  command.add_flag("--keep-partial", request->keepPartial,
                   "on an interruption, keep the movie written so far (it plays to its last whole picture)");
  command.add_flag(
      "--faststart", request->fastStart,
      "move the movie atom in front of the media data once written, for players that read the file as it arrives");
  command.footer(
      "The movie is written under a temporary name beside OUT and renamed when it is complete. On a "
      "terminal a progress line shows the time left and the size expected. Ctrl-C, SIGTERM or SIGHUP "
      "stops the run (exit status 128 + the signal's number): the movie written so far is finished and "
      "kept with --keep-partial, removed otherwise. A picture that does not decode is passed over with a "
      "warning (exit status 1).");
  // The lambda shares ownership of the request, so the parsed values are still there when the
  // command runs.
  return [request](PluginHost& host) { return runConvert(host, *request); };
}

}  // namespace orva::tool
