// Start-up and shut-down of the plug-in.
#pragma once

#include <cstdint>

namespace orva::plugin {

// Starts the client layer and the movie toolbox, checks that the platform is fit for the encoder
// (version value at least 0x06000000, an "mp4v" compressor) and builds the video quality curve.
// ORVA_OK, or ORVA_ERR_FAILED after stopping again what it started.
int32_t startUp();
// Stops the movie toolbox and the client layer. Always ORVA_OK.
int32_t shutDown();

constexpr int32_t kMinimumPlatformVersion = 0x06000000;

}  // namespace orva::plugin
