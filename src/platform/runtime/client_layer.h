// Client layer: the platform's process-wide start and stop.
#pragma once

#include <cstdint>

#include "platform/runtime/types.h"

namespace orva::platform {

constexpr Selector kSelStartClientLayer = 0x001D0001;
constexpr Selector kSelStopClientLayer = 0x001D0002;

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

}  // namespace orva::platform
