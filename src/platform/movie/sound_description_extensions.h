// The operations on the extension atoms of a sound description in the host layout
// (platform/formats/sound_descriptions.h): copying one out and adding one.
#pragma once

#include "platform/runtime/memory.h"
#include "platform/runtime/types.h"

namespace orva::platform {

constexpr Selector kSelAddSoundDescriptionExtension = 0x000202CF;
constexpr Selector kSelCopySoundDescriptionExtension = 0x000202D0;

// Copies an extension of a sound description (host layout, in a handle) into *extension, which
// holds a handle (made here when it holds null) that is resized to the extension's bytes: those
// formats::soundDescriptionExtension gives (for "wave", the "wave" atom's children or the codec
// configuration atom kept beside the description, always ending in a terminator).
// 0; err::extensionNotFound when there is no such atom; err::nilHandle, err::paramErr for a
// description too short for its version; memory errors of the resize.
OSErr copySoundDescriptionExtension(Handle description, Handle* extension, FourCC type);

// Appends an atom of that type whose payload is the extension's bytes to the description (its
// size field grows with it). A "wave" extension whose bytes are atoms ending in a terminator is
// stored as they are. err::nilHandle for a null handle, err::paramErr for a description shorter
// than its size field says, err::memLocked when a locked description cannot grow.
OSErr addSoundDescriptionExtension(Handle description, Handle extension, FourCC type);

}  // namespace orva::platform
