/*
 * Keeps two last errors per thread, one for memory operations and one for everything else. An
 * operation's guard overwrites its group's error on entry, and a later failure replaces it.
 */
#include "platform/runtime/operation.h"

#include "platform/runtime/client_layer.h"
#include "platform/runtime/faults.h"

namespace orva::platform {
namespace {

constexpr uint16_t kMemoryGroup = 0x0015;

// Two sessions on two threads never see each other's errors.
thread_local OSErr movieToolboxError = err::noErr;
thread_local OSErr memoryError = err::noErr;

void record(Selector selector, OSErr code) {
  if (selectorGroup(selector) == kMemoryGroup)
    memoryError = code;
  else
    movieToolboxError = code;
}

}  // namespace

OSErr operationRefusal(Selector selector) {
  if (!clientLayerStarted()) {
    record(selector, err::notStarted);
    return err::notStarted;
  }
  // Consulted only once the client layer is started, so calls refused above never reach the fault
  // injection.
  const OSErr answer = faults::consult(selector).value_or(err::noErr);
  record(selector, answer);
  return answer;
}

OSErr failOperation(Selector selector, OSErr code) {
  record(selector, code);
  return code;
}

OSErr lastMovieToolboxError() { return movieToolboxError; }
OSErr lastMemoryError() { return memoryError; }

}  // namespace orva::platform
