// Offscreen pixel buffers the movie draws into.
#pragma once

#include <cstdint>

#include "platform/movie/movies.h"
#include "platform/runtime/types.h"

namespace orva::platform {

// A pixel buffer the movie draws into: caller memory, rows of rowBytes bytes, "24BG" byte order.
struct OffscreenObject {
  FourCC pixelFormat = 0;
  Rect bounds;
  uint8_t* pixels = nullptr;
  int32_t rowBytes = 0;
};
using Offscreen = OffscreenObject*;
using GraphicsDevice = void*;

constexpr Selector kSelDisposeOffscreen = 0x001C0005;
constexpr Selector kSelOffscreenDevice = 0x001C0013;
constexpr Selector kSelNewOffscreenOverMemory = 0x0003008B;

// "24BG": 24 bits per pixel, bytes in the order blue, green, red.
constexpr FourCC kPixelFormat24BGR = fourCC("24BG");

// An offscreen over caller memory: bounds.bottom - bounds.top rows of rowBytes bytes at pixels,
// pixel (x, y) of bounds at byte (y - top) * rowBytes + (x - left) * 3. Only "24BG" is drawn.
// An empty bounds gives an offscreen that nothing is drawn into.
OSErr newOffscreenOverMemory(Offscreen* offscreen, FourCC pixelFormat, const Rect* bounds, void* colorTable,
                             GraphicsDevice device, uint32_t flags, void* pixels, int32_t rowBytes);
GraphicsDevice offscreenDevice(Offscreen offscreen);
void disposeOffscreen(Offscreen offscreen);

}  // namespace orva::platform
