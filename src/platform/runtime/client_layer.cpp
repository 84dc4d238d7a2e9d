/*
 * Counts nested starts under a mutex and mirrors whether the count is above zero in an atomic
 * flag, so that asking whether the layer is started takes no lock.
 */
#include "platform/runtime/client_layer.h"

#include <atomic>
#include <mutex>

extern "C" {
#include <libavutil/log.h>
}

#include "platform/runtime/faults.h"

namespace orva::platform {
namespace {

std::mutex startLock;
int startCount = 0;
std::atomic<bool> started{false};

}  // namespace

OSErr startClientLayer(int32_t /*flags*/) {
  std::lock_guard guard(startLock);
  // Asks the fault table directly, because enterOperation would answer err::notStarted before the
  // first start.
  if (const auto injected = faults::consult(kSelStartClientLayer)) return *injected;
  if (startCount == 0) av_log_set_level(AV_LOG_QUIET);
  ++startCount;
  started.store(true, std::memory_order_release);
  return err::noErr;
}

void stopClientLayer() {
  std::lock_guard guard(startLock);
  // A count below zero would swallow a later start.
  if (startCount == 0) return;
  if (--startCount == 0) started.store(false, std::memory_order_release);
}

bool clientLayerStarted() { return started.load(std::memory_order_acquire); }

int clientLayerStartCount() {
  std::lock_guard guard(startLock);
  return startCount;
}

}  // namespace orva::platform
