/*
 * Holds one current clip per thread and lets callers save, restore and narrow it. Regions are heap
 * objects owned by the caller between newRegion and disposeRegion, and clips are copied by value,
 * so a saved region is unaffected by later clipping.
 */
#include "platform/regions.h"

#include <memory>
#include <new>

#include "platform/operation.h"

namespace orva::platform {
namespace {

// Each thread draws through its own port, so clips of two sessions on two threads never mix.
thread_local RegionObject portClip;

}  // namespace

Region newRegion() {
  if (enterOperation(kSelNewRegion)) return nullptr;
  Region region = new (std::nothrow) RegionObject;
  if (region == nullptr) failOperation(kSelNewRegion, err::memFull);
  return region;
}

void disposeRegion(Region region) {
  if (enterOperation(kSelDisposeRegion)) return;
  // Takes ownership back and deletes the region on return; null is harmless.
  std::unique_ptr<RegionObject> owned(region);
}

void saveClip(Region region) {
  if (enterOperation(kSelSaveClip)) return;
  if (region == nullptr) return void(failOperation(kSelSaveClip, err::paramErr));
  *region = portClip;
}

void restoreClip(Region region) {
  if (enterOperation(kSelRestoreClip)) return;
  if (region == nullptr) return void(failOperation(kSelRestoreClip, err::paramErr));
  portClip = *region;
}

void clipToRect(const Rect* rect) {
  if (enterOperation(kSelClipToRect)) return;
  if (rect == nullptr) return void(failOperation(kSelClipToRect, err::paramErr));
  portClip.bounds = *rect;
  // Without this, updateMovie would ignore the new rectangle and use the destination's whole
  // bounds.
  portClip.wide = false;
}

RegionObject currentClip() { return portClip; }

}  // namespace orva::platform
