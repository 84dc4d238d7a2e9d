/*
 * Starts and stops the movie toolbox and reports its last error, or err::notStarted before the
 * client layer has started.
 */
#include "platform/movie_toolbox.h"

#include "platform/client_layer.h"
#include "platform/operation.h"

namespace orva::platform {

OSErr startMovieToolbox() { return enterOperation(kSelStartMovieToolbox); }

void stopMovieToolbox() { enterOperation(kSelStopMovieToolbox); }

OSErr movieToolboxError() {
  if (!clientLayerStarted()) return err::notStarted;
  return lastMovieToolboxError();
}

}  // namespace orva::platform
