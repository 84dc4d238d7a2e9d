// Regions and the clip of the current drawing port.
#pragma once

#include <cstdint>

#include "platform/runtime/types.h"

namespace orva::platform {

constexpr Selector kSelRestoreClip = 0x001E000C;
constexpr Selector kSelSaveClip = 0x001E000D;
constexpr Selector kSelClipToRect = 0x001E000E;
constexpr Selector kSelSetRect = 0x001E0025;
constexpr Selector kSelNewRegion = 0x001E0040;
constexpr Selector kSelDisposeRegion = 0x001E0044;

// A region is a rectangle here, which is all the drawing needs.
struct RegionObject {
  Rect bounds;
  bool wide = true;  // no clip: everything
};
using Region = RegionObject*;

// Sets the four coordinates of rect (nothing for a null rect, which records err::paramErr).
void setRect(Rect* rect, int16_t left, int16_t top, int16_t right, int16_t bottom);

Region newRegion();
void disposeRegion(Region region);
// The clip of the current port (per thread), saved into and restored from a region.
void saveClip(Region region);
void restoreClip(Region region);
void clipToRect(const Rect* rect);
// The current clip, for the drawing code.
RegionObject currentClip();

}  // namespace orva::platform
