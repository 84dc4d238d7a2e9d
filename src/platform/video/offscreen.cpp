#include "platform/video/offscreen.h"

#include <memory>
#include <new>

#include "platform/runtime/operation.h"

namespace orva::platform {

OSErr newOffscreenOverMemory(Offscreen* offscreen, FourCC pixelFormat, const Rect* bounds, void* /*colorTable*/,
                             GraphicsDevice /*device*/, uint32_t /*flags*/, void* pixels, int32_t rowBytes) {
  if (offscreen) *offscreen = nullptr;
  if (const OSErr e = enterOperation(kSelNewOffscreenOverMemory)) return e;
  if (offscreen == nullptr || bounds == nullptr) return failOperation(kSelNewOffscreenOverMemory, err::paramErr);
  if (pixelFormat != kPixelFormat24BGR) return failOperation(kSelNewOffscreenOverMemory, err::badFormat);
  const int32_t width = int32_t(bounds->right) - bounds->left;
  const int32_t height = int32_t(bounds->bottom) - bounds->top;
  const bool empty = width <= 0 || height <= 0;
  if (!empty && (pixels == nullptr || rowBytes < width * 3)) return failOperation(kSelNewOffscreenOverMemory, err::paramErr);
  auto made = std::unique_ptr<OffscreenObject>(new (std::nothrow) OffscreenObject);
  if (!made) return failOperation(kSelNewOffscreenOverMemory, err::memFull);
  made->pixelFormat = pixelFormat;
  made->bounds = *bounds;
  made->pixels = static_cast<uint8_t*>(pixels);
  made->rowBytes = rowBytes;
  *offscreen = made.release();
  return err::noErr;
}

GraphicsDevice offscreenDevice(Offscreen offscreen) {
  if (enterOperation(kSelOffscreenDevice)) return nullptr;
  if (offscreen == nullptr) return failOperationAnswering(kSelOffscreenDevice, err::paramErr, nullptr);
  // One device serves every offscreen: the one that draws into memory.
  return offscreen;
}

void disposeOffscreen(Offscreen offscreen) {
  if (enterOperation(kSelDisposeOffscreen)) return;
  std::unique_ptr<OffscreenObject> owned(offscreen);
}

}  // namespace orva::platform
