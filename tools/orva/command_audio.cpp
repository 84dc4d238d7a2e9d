// orva audio: the movie's sound as the decoder delivers it, in a WAV file.
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "commands.h"
#include "decoder_handle.h"
#include "options.h"
#include "plugin_host.h"
#include "progress_line.h"

namespace orva::tool {
namespace {

struct FileCloser {
  void operator()(FILE* f) const { std::fclose(f); }
};

void putLittle(uint8_t* at, uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) at[i] = uint8_t(value >> (8 * i));
}

// A 44-byte header of 16-bit PCM.
void wavHeader(uint8_t* header, int32_t rate, int32_t channels, uint32_t dataBytes) {
  std::memcpy(header, "RIFF", 4);
  putLittle(header + 4, 36 + dataBytes, 4);
  std::memcpy(header + 8, "WAVEfmt ", 8);
  putLittle(header + 16, 16, 4);
  putLittle(header + 20, 1, 2);
  putLittle(header + 22, uint32_t(channels), 2);
  putLittle(header + 24, uint32_t(rate), 4);
  putLittle(header + 28, uint32_t(rate * channels * 2), 4);
  putLittle(header + 32, uint32_t(channels * 2), 2);
  putLittle(header + 34, 16, 2);
  std::memcpy(header + 36, "data", 4);
  putLittle(header + 40, dataBytes, 4);
}

}  // namespace

int runAudio(PluginHost& host, const std::vector<std::string>& args) {
  Options options;
  std::string error;
  double start = 0, seconds = -1;
  const bool parsed = options.parse(args, {"start", "seconds"}, {}, error) && options.number("start", 0.0, start, error) &&
                      options.number("seconds", -1.0, seconds, error);
  if (parsed && options.positional().size() != 2) error = "usage: orva audio MOVIE OUT.wav [--start S] [--seconds D]";
  if (!error.empty()) {
    std::fprintf(stderr, "orva audio: %s\n", error.c_str());
    return 2;
  }
  DecoderHandle movie;
  if (!movie.open(host, options.positional()[0], start, "orva audio")) return 1;
  ORVA_DecoderSession* s = movie.session();
  ORVA_AudioFormat format{};
  s->GetAudioDataFormat(s, &format);
  std::unique_ptr<FILE, FileCloser> file(std::fopen(options.positional()[1].c_str(), "wb"));
  if (!file) {
    std::fprintf(stderr, "orva audio: cannot write %s\n", options.positional()[1].c_str());
    return 1;
  }
  uint8_t header[44];
  wavHeader(header, format.sampleRate, format.channels, 0);
  std::fwrite(header, 1, sizeof header, file.get());
  const uint64_t frameBytes = uint64_t(format.channels) * 2;
  const uint64_t limit = seconds >= 0 && frameBytes > 0 ? uint64_t(seconds * format.sampleRate) * frameBytes : UINT64_MAX;
  uint64_t written = 0;
  ProgressLine progress;
  int32_t result = ORVA_OK;
  while (written < limit && (result = s->ReadAudio(s)) == ORVA_OK) {
    const uint8_t* data = nullptr;
    int32_t bytes = 0;
    s->GetAudioData(s, &data, &bytes);
    const uint64_t take = std::min<uint64_t>(uint64_t(bytes), limit - written);
    if (std::fwrite(data, 1, size_t(take), file.get()) != take) {
      std::fprintf(stderr, "orva audio: cannot write %s\n", options.positional()[1].c_str());
      return 1;
    }
    written += take;
    progress.show("sound to " + std::to_string(s->GetAudioTime(s)) + " s");
  }
  if (result == ORVA_ERR_NO_STREAM) {
    std::fprintf(stderr, "orva audio: %s has no sound\n", options.positional()[0].c_str());
    return 1;
  }
  if (result != ORVA_OK && result != ORVA_ERR_END_OF_STREAM) {
    std::fprintf(stderr, "orva audio: reading the sound failed: %s\n", resultName(result).c_str());
    return 1;
  }
  if (written > UINT32_MAX - 36) {
    std::fprintf(stderr, "orva audio: the sound is too long for a WAV file\n");
    return 1;
  }
  wavHeader(header, format.sampleRate, format.channels, uint32_t(written));
  std::fseek(file.get(), 0, SEEK_SET);
  std::fwrite(header, 1, sizeof header, file.get());
  std::printf("%.3f s of sound (%d Hz, %d channels, 16 bits) written to %s\n",
              frameBytes ? double(written / frameBytes) / format.sampleRate : 0.0, format.sampleRate, format.channels,
              options.positional()[1].c_str());
  return 0;
}

}  // namespace orva::tool
