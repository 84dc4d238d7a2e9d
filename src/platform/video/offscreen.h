// Offscreen pixel buffers: the ones the movie draws into (over caller memory) and the ones the
// compressor reads from (with storage of their own), and their pixel maps.
#pragma once

#include <cstdint>

#include "platform/movie/movies.h"
#include "platform/runtime/ffmpeg_owners.h"
#include "platform/runtime/types.h"

namespace orva::platform {

// Where an offscreen's pixels are and how they are laid out: pixel (x, y) of bounds at byte
// (y - top) * rowBytes + (x - left) * 3 of pixels.
struct PixMapObject {
  FourCC pixelFormat = 0;
  Rect bounds;
  uint8_t* pixels = nullptr;
  int32_t rowBytes = 0;
  // Bytes that may be read after the last row (0 over caller memory).
  int32_t readableTailBytes = 0;
};
using PixMap = PixMapObject*;

// An offscreen is its pixel map plus the storage it owns (none for one over caller memory).
struct OffscreenObject : PixMapObject {
  AlignedMemoryOwner storage;
};
using Offscreen = OffscreenObject*;
using GraphicsDevice = void*;

constexpr Selector kSelNewOffscreen = 0x001C0001;
constexpr Selector kSelLockPixels = 0x001C0002;
constexpr Selector kSelDisposeOffscreen = 0x001C0005;
constexpr Selector kSelPixBaseAddr = 0x001C0010;
constexpr Selector kSelOffscreenDevice = 0x001C0013;
// Ours: the pixel map of an offscreen, in a number of the offscreen group no other caller uses.
constexpr Selector kSelOffscreenPixMap = 0x001C0014;
constexpr Selector kSelNewOffscreenOverMemory = 0x0003008B;

// "24BG": 24 bits per pixel, bytes in the order blue, green, red.
constexpr FourCC kPixelFormat24BGR = fourCC("24BG");
// 24 bits per pixel, bytes in the order red, green, blue; packed formats are numbered by their
// depth.
constexpr FourCC kPixelFormat24RGB = 24;

// Bytes an offscreen's own storage holds beyond its last row: libswscale's RGB readers load a
// few bytes past the end of the row they convert (up to 24 measured with libswscale 6), which
// for the last row would be past the end of the block.
constexpr int32_t kOffscreenTailBytes = 64;

// An offscreen over caller memory: bounds.bottom - bounds.top rows of rowBytes bytes at pixels,
// pixel (x, y) of bounds at byte (y - top) * rowBytes + (x - left) * 3. pixelFormat is "24BG"
// (blue, green, red) or kPixelFormat24RGB (red, green, blue): the movie converts its pictures
// straight into either order, so a caller that wants red, green, blue needs no pass of its own.
// err::badFormat for any other format. An empty bounds gives an offscreen that nothing is drawn
// into.
OSErr newOffscreenOverMemory(Offscreen* offscreen, FourCC pixelFormat, const Rect* bounds, void* colorTable,
                             GraphicsDevice device, uint32_t flags, void* pixels, int32_t rowBytes);

// An offscreen with storage of its own, allocated once and zero-filled: depth 24 only, pixel
// format kPixelFormat24RGB (red, green, blue), rows of width x 3 bytes rounded up to a multiple
// of 4, the top row first. colorTable, device and flags are not used. err::paramErr for a null
// argument, a depth other than 24 or an empty bounds; err::memFull when the storage cannot be
// had.
OSErr newOffscreen(Offscreen* offscreen, int16_t depth, const Rect* bounds, void* colorTable, GraphicsDevice device,
                   uint32_t flags);
GraphicsDevice offscreenDevice(Offscreen offscreen);
// The offscreen's pixel map, valid until the offscreen is disposed of; null for a null offscreen.
PixMap offscreenPixMap(Offscreen offscreen);
// Pixels never move here, so locking only answers true (false for a null pixel map).
bool lockPixels(PixMap pixMap);
// The first byte of the top row; null for a null pixel map.
uint8_t* pixBaseAddr(PixMap pixMap);
// Frees the offscreen and any storage it owns.
void disposeOffscreen(Offscreen offscreen);

}  // namespace orva::platform
