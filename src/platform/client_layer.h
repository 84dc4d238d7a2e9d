// Client layer: the platform's process-wide start and stop, and file specifications.
#pragma once

#include <cstdint>
#include <string>

#include "platform/types.h"

namespace orva::platform {

constexpr Selector kSelStartClientLayer = 0x001D0001;
constexpr Selector kSelStopClientLayer = 0x001D0002;
constexpr Selector kSelMakeFileSpec = 0x001D002E;

// Starts are nested per process: a count changed under a lock. Only the first start initialises
// the platform (and silences FFmpeg's log: the library writes none); a failed start leaves the
// count as it was. Answers 0 on success.
OSErr startClientLayer(int32_t flags);
// Only the last stop shuts the platform down; a stop without a start does nothing.
void stopClientLayer();
// Whether operations may run; after a failed start and after the last stop they answer
// err::notStarted and do nothing.
bool clientLayerStarted();
// The current start count (for tests).
int clientLayerStartCount();

// Names a file by its native path (the locale's multibyte encoding).
struct FileSpec {
  int16_t volumeReference = 0;
  int32_t parentDirectory = 0;
  std::string path;
};

// Fills spec from a native path. Answers err::paramErr for a null or empty path (spec then names
// no file, and opening or creating it fails).
OSErr makeFileSpec(const char* nativePath, FileSpec* spec, int32_t reserved);

}  // namespace orva::platform
