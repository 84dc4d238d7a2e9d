// orva types: what the plug-in offers.
#include <cstdio>

#include "commands.h"
#include "plugin_host.h"

namespace orva::tool {
namespace {

// Each string goes through utf8() because the plug-in hands out UTF-16, while printf writes bytes.
int runTypes(PluginHost& host) {
  // The plug-in is started before either type is asked for; on failure standard output stays empty
  // and the result code goes to standard error.
  if (const int32_t result = host.start(); result != ORVA_OK) {
    std::fprintf(stderr, "orva types: the plug-in did not start: %s\n", resultName(result).c_str());
    return kExitFailure;
  }
  const ORVA_DecoderType* decoder = host.decoder();
  std::printf("decoder type 0\n");
  std::printf("  id:        %s\n", utf8(decoder->GetId(decoder)).c_str());
  std::printf("  name:      %s\n", utf8(decoder->GetName(decoder)).c_str());
  std::printf("  extension: %s (also .qt)\n", utf8(decoder->GetExtension(decoder)).c_str());
  const ORVA_EncoderType* encoder = host.encoder();
  std::printf("encoder type 0\n");
  std::printf("  name:      %s\n", utf8(encoder->GetName(encoder)).c_str());
  std::printf("  extension: %s (also .qt)\n", utf8(encoder->GetExtension(encoder)).c_str());
  const int32_t presets = encoder->GetAudioPresetCount(encoder);
  // This line is left open: the loop appends the qualities, and the newline that leads the next
  // printf ends it.
  std::printf("  audio presets: %d, qualities:", presets);
  for (int32_t i = 0; i < presets; ++i) std::printf(" %g", encoder->GetAudioPresetQuality(encoder, i));
  const int32_t points = encoder->GetVideoQualityCount(encoder);
  // Indices count from 0, so with 5 points the two values printed are those at 0 and 4.
  std::printf("\n  video quality points: %d, from %g to %g\n", points, encoder->GetVideoQuality(encoder, 0),
              encoder->GetVideoQuality(encoder, points - 1));
  return kExitSuccess;
}

}  // namespace

// There are no arguments to add, so the function itself serves as the runner.
Runner defineTypes(CLI::App&) { return runTypes; }

}  // namespace orva::tool
