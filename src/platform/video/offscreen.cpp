/*
 * Makes, reads and frees 24-bit pixel buffers, either laid over memory the caller supplies or
 * backed by a zeroed block of their own. Both makers fill in the same object, and the accessors
 * hand out that object or its pixel pointer without copying. Each function first asks whether its
 * operation is refused, and only then looks at its arguments. What the makers return belongs to
 * the caller until it is passed to disposeOffscreen, after which pixel maps and owned pixels
 * obtained from it are dangling.
 */
#include "platform/video/offscreen.h"

#include <cstring>
#include <memory>
#include <new>

#include "platform/runtime/operation.h"

namespace orva::platform {
namespace {

// Rows of a 24-bit picture are padded to whole 32-bit words.
int64_t paddedRowBytes(int64_t width) { return (width * 3 + 3) / 4 * 4; }

}  // namespace

OSErr newOffscreenOverMemory(Offscreen* offscreen, FourCC pixelFormat, const Rect* bounds, void* /*colorTable*/,
                             GraphicsDevice /*device*/, uint32_t /*flags*/, void* pixels, int32_t rowBytes) {
  // Cleared before the first check, so every failure below leaves the caller with null, not a
  // stale pointer.
  if (offscreen) *offscreen = nullptr;
  if (const OSErr e = operationRefusal(kSelNewOffscreenOverMemory)) return e;
  if (offscreen == nullptr || bounds == nullptr) return failOperation(kSelNewOffscreenOverMemory, err::paramErr);
  if (pixelFormat != kPixelFormat24BGR && pixelFormat != kPixelFormat24RGB)
    return failOperation(kSelNewOffscreenOverMemory, err::badFormat);
  const int32_t width = int32_t(bounds->right) - bounds->left;
  const int32_t height = int32_t(bounds->bottom) - bounds->top;
  const bool empty = width <= 0 || height <= 0;
  // Rows need no padding here: a width of 5 accepts 15 bytes or more. Negative row lengths are
  // refused, while empty bounds may come with null pixels.
  if (!empty && (pixels == nullptr || rowBytes < width * 3))
    return failOperation(kSelNewOffscreenOverMemory, err::paramErr);
  auto made = std::unique_ptr<OffscreenObject>(new (std::nothrow) OffscreenObject);
  if (!made) return failOperation(kSelNewOffscreenOverMemory, err::memFull);
  made->pixelFormat = pixelFormat;
  made->bounds = *bounds;
  // Only borrowed: storage stays empty, so disposal leaves this memory alone and the caller must
  // keep it alive while the offscreen is used.
  made->pixels = static_cast<uint8_t*>(pixels);
  made->rowBytes = rowBytes;
  *offscreen = made.release();
  return err::noErr;
}

OSErr newOffscreen(Offscreen* offscreen, int16_t depth, const Rect* bounds, void* /*colorTable*/,
                   GraphicsDevice /*device*/, uint32_t /*flags*/) {
  if (offscreen) *offscreen = nullptr;
  if (const OSErr e = operationRefusal(kSelNewOffscreen)) return e;
  if (offscreen == nullptr || bounds == nullptr || depth != 24) return failOperation(kSelNewOffscreen, err::paramErr);
  const int64_t width = int64_t(bounds->right) - bounds->left;
  const int64_t height = int64_t(bounds->bottom) - bounds->top;
  if (width <= 0 || height <= 0) return failOperation(kSelNewOffscreen, err::paramErr);
  // 16-bit coordinates keep this below 2^34; av_malloc refuses blocks beyond its limit (2 GiB
  // unless the process changed it).
  const int64_t rowBytes = paddedRowBytes(width);
  // For 5 x 2 pixels, 15 bytes pad to 16 per row, so the block is 2 * 16 + 64 = 96 bytes.
  const int64_t storageBytes = rowBytes * height + kOffscreenTailBytes;
  auto made = std::unique_ptr<OffscreenObject>(new (std::nothrow) OffscreenObject);
  if (!made) return failOperation(kSelNewOffscreen, err::memFull);
  made->storage.reset(static_cast<uint8_t*>(av_malloc(size_t(storageBytes))));
  if (!made->storage) return failOperation(kSelNewOffscreen, err::memFull);
  // The tail is cleared too, so reads past the last row find zeros.
  std::memset(made->storage.get(), 0, size_t(storageBytes));
  made->pixelFormat = kPixelFormat24RGB;
  made->bounds = *bounds;
  made->pixels = made->storage.get();
  // The widest row, 65535 pixels, takes 196608 bytes, so the narrowing loses nothing.
  made->rowBytes = int32_t(rowBytes);
  made->readableTailBytes = kOffscreenTailBytes;
  *offscreen = made.release();
  return err::noErr;
}

GraphicsDevice offscreenDevice(Offscreen offscreen) {
  if (operationRefusal(kSelOffscreenDevice)) return nullptr;
  if (offscreen == nullptr) return failOperationAnswering(kSelOffscreenDevice, err::paramErr, nullptr);
  // One device serves every offscreen: the one that draws into memory.
  return offscreen;
}

PixMap offscreenPixMap(Offscreen offscreen) {
  if (operationRefusal(kSelOffscreenPixMap)) return nullptr;
  if (offscreen == nullptr) return failOperationAnswering(kSelOffscreenPixMap, err::paramErr, nullptr);
  // The pixel map is the base part of the offscreen itself, not a separate object to free.
  return offscreen;
}

bool lockPixels(PixMap pixMap) {
  if (operationRefusal(kSelLockPixels)) return false;
  if (pixMap == nullptr) return failOperationAnswering(kSelLockPixels, err::paramErr, false);
  return true;
}

uint8_t* pixBaseAddr(PixMap pixMap) {
  if (operationRefusal(kSelPixBaseAddr)) return nullptr;
  if (pixMap == nullptr) return failOperationAnswering(kSelPixBaseAddr, err::paramErr, nullptr);
  // Null as well for an empty offscreen made over null pixels.
  return pixMap->pixels;
}

void disposeOffscreen(Offscreen offscreen) {
  if (operationRefusal(kSelDisposeOffscreen)) return;
  // Deletes at scope end as OffscreenObject, which releases storage; PixMapObject has no virtual
  // destructor, so deleting through a PixMap would be undefined. Null does nothing.
  std::unique_ptr<OffscreenObject> owned(offscreen);
}

}  // namespace orva::platform
