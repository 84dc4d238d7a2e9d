// orva audio: the movie's sound as the decoder delivers it, in a WAV file.
#include <strings.h>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "checks.h"
#include "commands.h"
#include "decoder_handle.h"
#include "interruption.h"
#include "output_file.h"
#include "output_policy.h"
#include "plugin_host.h"
#include "progress.h"
#include "tool_options.h"

namespace orva::tool {
namespace {

struct AudioRequest {
  std::string movie;
  std::string output;
  double start = 0;
  double seconds = -1;  // -1: to the end
};

// The length must exceed 4, so a bare ".wav" is refused; upper and lower case count as equal.
bool hasWavName(const std::string& path) {
  return path.size() > 4 && strcasecmp(path.c_str() + path.size() - 4, ".wav") == 0;
}

// Lowest byte first, whatever the machine's own order: 44100 (0xAC44) in 4 bytes becomes 44 AC 00
// 00.
void putLittle(uint8_t* at, uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) at[i] = uint8_t(value >> (8 * i));
}

// A 44-byte header of 16-bit PCM.
void wavHeader(uint8_t* header, int32_t rate, int32_t channels, uint32_t dataBytes) {
  std::memcpy(header, "RIFF", 4);
  // The RIFF size leaves out its own first 8 bytes: 44 - 8 = 36 header bytes plus the sound data.
  putLittle(header + 4, 36 + dataBytes, 4);
  std::memcpy(header + 8, "WAVEfmt ", 8);
  putLittle(header + 16, 16, 4);
  putLittle(header + 20, 1, 2);
  putLittle(header + 22, uint32_t(channels), 2);
  putLittle(header + 24, uint32_t(rate), 4);
  // Bytes per second, at 2 bytes a sample: 44100 Hz in stereo gives 176400, and the frame size in
  // the next field is 4.
  putLittle(header + 28, uint32_t(rate * channels * 2), 4);
  putLittle(header + 32, uint32_t(channels * 2), 2);
  putLittle(header + 34, 16, 2);
  std::memcpy(header + 36, "data", 4);
  putLittle(header + 40, dataBytes, 4);
}

// Decodes block by block into the output behind a provisional header, then rewrites the header
// with the real size and commits. Each return before the commit leaves the output uncommitted.
int runAudio(PluginHost& host, const AudioRequest& request) {
  const char* command = "orva audio";
  if (request.output != "-" && !hasWavName(request.output)) {
    printError(command, "cannot write %s: only WAV files (.wav) are written", request.output.c_str());
    return kExitFailure;
  }
  if (!mayWrite(request.movie, request.output, command)) return kExitFailure;
  DecoderHandle movie;
  if (!movie.open(host, request.movie, request.start, command)) return kExitFailure;
  ORVA_DecoderSession* s = movie.session();
  // Both structs start zeroed, so fields that a call does not fill in read as no sound in the
  // check below.
  ORVA_StreamInfo info{};
  s->GetStreamInfo(s, &info);
  ORVA_AudioFormat format{};
  s->GetAudioDataFormat(s, &format);
  if ((info.streams & ORVA_STREAM_AUDIO) == 0 || format.channels <= 0 || format.sampleRate <= 0) {
    std::fprintf(stderr, "%s: %s has no sound\n", command, request.movie.c_str());
    return kExitFailure;
  }
  // A start of 0 passes even when the duration is given as 0; the check on written below then
  // decides whether there was sound.
  if (request.start > 0 && request.start >= info.duration) {
    std::fprintf(stderr, "%s: --start %g is past the end of %s (%.3f s)\n", command, request.start,
                 request.movie.c_str(), info.duration);
    return kExitFailure;
  }
  const bool cut = movie.warnOfMissingSamples(command);
  // In movie seconds, like start; a negative value means that no sound is missing.
  const double missing = movie.facts().missingFrom("sound");
  OutputFile file;
  std::string error;
  if (!file.open(request.output, error)) {
    std::fprintf(stderr, "%s: %s\n", command, error.c_str());
    return kExitFailure;
  }
  uint8_t header[44];
  // The data size is not known yet, so this header only holds the place of the 44 bytes; it is
  // written again after the loop.
  wavHeader(header, format.sampleRate, format.channels, 0);
  std::fwrite(header, 1, sizeof header, file.stream());
  const uint64_t frameBytes = uint64_t(format.channels) * 2;
  // The sound asked for, and no further than where a cut file's sound stops.
  double endTime = request.seconds >= 0 ? request.start + request.seconds : INFINITY;
  // A cut before the start makes the limit 0: the loop reads nothing and the run ends with the
  // "gave no sound" message.
  if (missing >= 0) endTime = std::min(endTime, missing);
  // Rounds down to whole frames before multiplying, so the limit never splits a frame: 1.5 s of
  // 44100 Hz stereo is 66150 frames, or 264600 bytes. An infinite end is kept away from the
  // integer cast, which would be undefined for it.
  const uint64_t limit = std::isfinite(endTime)
                             ? uint64_t(std::max(0.0, endTime - request.start) * format.sampleRate) * frameBytes
                             : UINT64_MAX;
  uint64_t written = 0;
  ProgressBar progress("s");
  const double total =
      (request.seconds >= 0 ? std::min(request.seconds, info.duration - request.start) : info.duration - request.start);
  int32_t result = ORVA_OK;
  // ReadAudio comes last in the condition, so no block is decoded once the limit is reached or a
  // signal has come; result then still holds ORVA_OK from the block before.
  while (written < limit && interruption() == 0 && (result = s->ReadAudio(s)) == ORVA_OK) {
    const uint8_t* data = nullptr;
    int32_t bytes = 0;
    s->GetAudioData(s, &data, &bytes);
    // The last block may reach past the limit; only the part up to it is written.
    const uint64_t take = std::min<uint64_t>(uint64_t(bytes), limit - written);
    if (std::fwrite(data, 1, size_t(take), file.stream()) != take) {
      progress.clear();
      std::fprintf(stderr, "%s: cannot write %s\n", command, file.name().c_str());
      return kExitFailure;
    }
    written += take;
    // The header stores 36 + written in 32 bits, so 4294967259 bytes is the most that fits. This
    // also makes the uint32_t cast after the loop exact.
    if (written > UINT32_MAX - 36) {
      progress.clear();
      std::fprintf(stderr, "%s: the sound is too long for a WAV file\n", command);
      return kExitFailure;
    }
    progress.show(double(written / frameBytes) / format.sampleRate, total);
  }
  progress.clear();
  // Tested before result, so an interrupted run is reported as such and never reaches the commit.
  if (interruption() != 0) {
    printError(command, "interrupted; nothing was written");
    return interruptedStatus();
  }
  // In a cut file the reading fails where the stored sound stops: what came before is kept, with
  // the warning below.
  const bool stoppedAtTheCut = cut && written > 0 && result == ORVA_ERR_DECODE;
  // The end of the stream is the normal way out when the whole sound is asked for.
  if (result != ORVA_OK && result != ORVA_ERR_END_OF_STREAM && !stoppedAtTheCut) {
    std::fprintf(stderr, "%s: reading the sound failed: %s\n", command, resultName(result).c_str());
    return kExitFailure;
  }
  if (written == 0) {
    std::fprintf(stderr, "%s: %s gave no sound from %g s on\n", command, request.movie.c_str(), request.start);
    return kExitFailure;
  }
  wavHeader(header, format.sampleRate, format.channels, uint32_t(written));
  std::fseek(file.stream(), 0, SEEK_SET);
  std::fwrite(header, 1, sizeof header, file.stream());
  if (!file.commit(error)) {
    std::fprintf(stderr, "%s: %s\n", command, error.c_str());
    return kExitFailure;
  }
  const double seconds = double(written / frameBytes) / format.sampleRate;
  // With the WAV data on standard output, the summary goes to standard error so that its text does
  // not mix with the sound.
  printSummary(file.toStandardOutput() ? stderr : stdout, "%.3f s of sound (%d Hz, %d %s, 16 bits) written to %s\n",
               seconds, format.sampleRate, format.channels, format.channels == 1 ? "channel" : "channels",
               file.name().c_str());
  // The file is already committed here: it stays, and only the exit status tells a script that
  // sound is missing.
  if (cut && missing >= 0) {
    std::fprintf(stderr, "%s: warning: only the sound before %.3f s is in the file\n", command, missing);
    return kExitFailure;
  }
  // Short by more than a hundredth of a second: the movie's sound ended first.
  if (request.seconds >= 0 && seconds < request.seconds - 0.01) {
    std::fprintf(stderr, "%s: warning: %g s asked for, the sound ends after %.3f s\n", command, request.seconds,
                 seconds);
    return kExitFailure;
  }
  return kExitSuccess;
}

}  // namespace

Runner defineAudio(CLI::App& command) {
  // The options keep references to these fields and fill them during parsing, after this function
  // has returned. The Runner's copy of the pointer keeps them alive until then and for the run.
  auto request = std::make_shared<AudioRequest>();
  command.add_option("MOVIE", request->movie, "the movie (.mov or .qt; .mp4, .m4v, .3gp and .3g2 files too)")
      ->required()
      ->type_name("");
  command.add_option("OUT", request->output, "the WAV file to write (.wav), or - for standard output")
      ->required()
      ->type_name("");
  command.add_option("--start", request->start, "seconds into the movie to begin at (default 0)")
      ->type_name("S")
      ->check(numberIn(0, 1e9));
  // 0 is refused here. The default of -1 is not checked, since validators run only on text that
  // was given, so a negative value still means "to the end".
  command.add_option("--seconds", request->seconds, "at most this many seconds (default to the end)")
      ->type_name("S")
      ->check(numberIn(0, 1e9, true));
  command.footer(
      "The sound is 16-bit PCM at 44100 Hz, as the decoder delivers it. Less sound than asked, or a movie "
      "cut short, is a warning and exit status 1; the sound written is kept.");
  return [request](PluginHost& host) { return runAudio(host, *request); };
}

}  // namespace orva::tool
