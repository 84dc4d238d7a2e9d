/*
 * Grows a host-layout sound description in place by one atom. All checks and the resize come
 * before the first write, so a refused call leaves the description's bytes unwritten.
 */
#include "platform/movie/sound_description_extensions.h"

#include <cstring>
#include <limits>

#include "platform/movie/sound_descriptions.h"
#include "platform/runtime/operation.h"

namespace orva::platform {

OSErr addSoundDescriptionExtension(Handle description, Handle extension, FourCC type) {
  constexpr Selector selector = kSelAddSoundDescriptionExtension;
  if (const OSErr e = enterOperation(selector)) return e;
  if (description == nullptr || extension == nullptr) return failOperation(selector, err::nilHandle);
  const int32_t size = handleSize(description);
  int32_t stated = 0;
  if (size >= 4) std::memcpy(&stated, *description, sizeof stated);
  // The stated size must match the handle exactly: the atom goes at the handle's end, and
  // parseHost reads no further than the stated size.
  if (size < int32_t(sound_layout::kVersion0Size) || stated != size) return failOperation(selector, err::paramErr);
  const int32_t payload = handleSize(extension);
  const int64_t grown = int64_t(size) + 8 + payload;
  if (grown > std::numeric_limits<int32_t>::max()) return failOperation(selector, err::paramErr);
  if (const OSErr e = setHandleSize(description, int32_t(grown))) return failOperation(selector, e);
  // Taken only after the resize, which may move the block and change *description.
  uint8_t* atom = *description + size;
  const uint32_t atomSize = uint32_t(8 + payload);
  const uint8_t header[8] = {uint8_t(atomSize >> 24), uint8_t(atomSize >> 16), uint8_t(atomSize >> 8), uint8_t(atomSize),
                             uint8_t(type >> 24),     uint8_t(type >> 16),     uint8_t(type >> 8),     uint8_t(type)};
  std::memcpy(atom, header, sizeof header);
  if (payload > 0) std::memcpy(atom + 8, *extension, size_t(payload));
  const int32_t newSize = int32_t(grown);
  // Unlike the big-endian atom header, the size field is in host byte order.
  std::memcpy(*description, &newSize, sizeof newSize);
  return err::noErr;
}

}  // namespace orva::platform
