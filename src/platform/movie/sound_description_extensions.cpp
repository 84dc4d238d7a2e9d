/*
 * Copies an extension atom out of a sound description held in a handle, or appends one at its end.
 * The description begins with a four-byte field giving its whole length, which adding an atom must
 * keep equal to the handle's size.
 */
#include "platform/movie/sound_description_extensions.h"

#include <cstring>
#include <limits>
#include <new>
#include <vector>

#include "platform/container/atom_writer.h"
#include "platform/formats/sound_descriptions.h"
#include "platform/runtime/operation.h"

namespace orva::platform {

OSErr copySoundDescriptionExtension(Handle description, Handle* extension, FourCC type) {
  constexpr Selector selector = kSelCopySoundDescriptionExtension;
  if (const OSErr e = operationRefusal(selector)) return e;
  if (description == nullptr) return failOperation(selector, err::nilHandle);
  if (extension == nullptr) return failOperation(selector, err::paramErr);
  // Built in a scratch vector: the description and the extension handle may not be the same.
  std::vector<uint8_t> bytes;
  // This views the handle's own block, so it must not be read once a handle has been resized.
  const std::span<const uint8_t> host(*description, size_t(handleBlock(description)->size));
  if (formats::soundDescriptionExtension(host, type, bytes) != formats::Result::ok)
    return failOperation(selector, err::paramErr);
  if (bytes.empty()) return failOperation(selector, err::extensionNotFound);

  // A handle is made only after the extension has been found, so a failed lookup leaves a null
  // *extension null.
  if (*extension == nullptr) {
    *extension = newHandle(0);
    if (*extension == nullptr) return failOperation(selector, err::memFull);
  }
  if (const OSErr e = setHandleSize(*extension, int32_t(bytes.size()))) return failOperation(selector, e);
  std::memcpy(**extension, bytes.data(), bytes.size());
  return err::noErr;
}

OSErr addSoundDescriptionExtension(Handle description, Handle extension, FourCC type) {
  constexpr Selector selector = kSelAddSoundDescriptionExtension;
  if (const OSErr e = operationRefusal(selector)) return e;
  if (description == nullptr || extension == nullptr) return failOperation(selector, err::nilHandle);
  const int32_t size = handleSize(description);
  int32_t stated = 0;
  if (size >= 4) std::memcpy(&stated, *description, sizeof stated);
  // The new atom goes at the handle's end, so the stated size must match exactly. A description
  // under four bytes keeps stated at 0 and fails too.
  if (size < int32_t(formats::sound_layout::kVersion0Size) || stated != size)
    return failOperation(selector, err::paramErr);
  const int32_t payload = handleSize(extension);
  // The 8 bytes are the atom's size and type. Summed in 64 bits so that the limit test sees the
  // true total: 100 bytes plus a payload of 20 gives 128, and the atom states 28.
  const int64_t grown = int64_t(size) + 8 + payload;
  if (grown > std::numeric_limits<int32_t>::max()) return failOperation(selector, err::paramErr);
  if (const OSErr e = setHandleSize(description, int32_t(grown))) return failOperation(selector, e);
  std::vector<uint8_t> header;
  try {
    container::AtomWriter writer;
    writer.u32(uint32_t(8 + payload)).fourCC(type);
    if (writer.take(header) != container::Result::ok) return failOperation(selector, err::paramErr);
  } catch (const std::bad_alloc&) {
    return failOperation(selector, err::memFull);
  }
  // The handle is dereferenced again because the resize may have moved its block.
  std::memcpy(*description + size, header.data(), header.size());
  if (payload > 0) std::memcpy(*description + size + header.size(), *extension, size_t(payload));
  // The size field is copied back in the host's byte order, as it was read above.
  const int32_t newSize = int32_t(grown);
  std::memcpy(*description, &newSize, sizeof newSize);
  return err::noErr;
}

}  // namespace orva::platform
