/*
 * Starting and stopping do nothing beyond calling operationRefusal, and the error query answers
 * notStarted before it looks at the recorded result.
 */
#include "platform/movie/movie_toolbox.h"

#include "platform/runtime/client_layer.h"
#include "platform/runtime/operation.h"

namespace orva::platform {

OSErr startMovieToolbox() { return operationRefusal(kSelStartMovieToolbox); }

void stopMovieToolbox() { operationRefusal(kSelStopMovieToolbox); }

OSErr movieToolboxError() {
  if (!clientLayerStarted()) return err::notStarted;
  return lastMovieToolboxError();
}

}  // namespace orva::platform
