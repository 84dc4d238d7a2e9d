#include "platform/video/regions.h"

#include <memory>
#include <new>
#include <vector>

#include "platform/runtime/operation.h"

namespace orva::platform {
namespace {

// Each thread draws through its own port, so clips of two sessions on two threads never mix.
thread_local RegionObject portClip;

// Regions are made and disposed of around every picture drawn: disposed ones are kept for reuse,
// so that steady drawing allocates nothing.
struct RegionPool {
  std::vector<std::unique_ptr<RegionObject>> free;
};
thread_local RegionPool regionPool;

}  // namespace

void setRect(Rect* rect, int16_t left, int16_t top, int16_t right, int16_t bottom) {
  if (operationRefusal(kSelSetRect)) return;
  if (rect == nullptr) return void(failOperation(kSelSetRect, err::paramErr));
  rect->left = left;
  rect->top = top;
  rect->right = right;
  rect->bottom = bottom;
}

Region newRegion() {
  if (operationRefusal(kSelNewRegion)) return nullptr;
  if (!regionPool.free.empty()) {
    Region region = regionPool.free.back().release();
    regionPool.free.pop_back();
    *region = RegionObject{};
    return region;
  }
  Region region = new (std::nothrow) RegionObject;
  if (region == nullptr) failOperation(kSelNewRegion, err::memFull);
  return region;
}

void disposeRegion(Region region) {
  if (operationRefusal(kSelDisposeRegion)) return;
  if (region == nullptr) return;
  std::unique_ptr<RegionObject> owned(region);
  // A pool of a few regions covers every caller; beyond that they are freed.
  if (regionPool.free.size() < 8) {
    if (regionPool.free.capacity() < 8) regionPool.free.reserve(8);
    regionPool.free.push_back(std::move(owned));
  }
}

void saveClip(Region region) {
  if (operationRefusal(kSelSaveClip)) return;
  if (region == nullptr) return void(failOperation(kSelSaveClip, err::paramErr));
  *region = portClip;
}

void restoreClip(Region region) {
  if (operationRefusal(kSelRestoreClip)) return;
  if (region == nullptr) return void(failOperation(kSelRestoreClip, err::paramErr));
  portClip = *region;
}

void clipToRect(const Rect* rect) {
  if (operationRefusal(kSelClipToRect)) return;
  if (rect == nullptr) return void(failOperation(kSelClipToRect, err::paramErr));
  portClip.bounds = *rect;
  portClip.wide = false;
}

RegionObject currentClip() { return portClip; }

}  // namespace orva::platform
