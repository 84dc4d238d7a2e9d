// Adding an extension atom to a sound description in the host layout (sound_descriptions.h).
#pragma once

#include "platform/runtime/memory.h"
#include "platform/runtime/types.h"

namespace orva::platform {

constexpr Selector kSelAddSoundDescriptionExtension = 0x000202CF;

// Appends an atom of that type whose payload is the extension's bytes to the description (its
// size field grows with it). A "wave" extension whose bytes are atoms ending in a terminator is
// stored as they are. err::nilHandle for a null handle, err::paramErr for a description shorter
// than its size field says, err::memLocked when a locked description cannot grow.
OSErr addSoundDescriptionExtension(Handle description, Handle extension, FourCC type);

}  // namespace orva::platform
