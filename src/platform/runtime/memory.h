// Memory manager: handles (relocatable blocks) and plain memory blocks.
#pragma once

#include <cstdint>

#include "platform/runtime/types.h"

namespace orva::platform {

constexpr Selector kSelLastMemoryError = 0x00150006;
constexpr Selector kSelNewHandle = 0x00150008;
constexpr Selector kSelNewHandleClear = 0x0015000A;
constexpr Selector kSelNewPointer = 0x0015000F;
constexpr Selector kSelLockHandle = 0x00150019;
constexpr Selector kSelUnlockHandle = 0x0015001A;
constexpr Selector kSelKeepHandleResident = 0x0015001D;
constexpr Selector kSelMoveHandleHigh = 0x0015002E;
constexpr Selector kSelDisposePointer = 0x0015002F;
constexpr Selector kSelDisposeHandle = 0x00150032;
constexpr Selector kSelHandleSize = 0x00150034;
constexpr Selector kSelSetHandleSize = 0x00150035;
constexpr Selector kSelCopyBytes = 0x0015003F;

// A handle points to a word that holds the data pointer: (*handle)[i] is byte i of the block.
using Handle = uint8_t**;

// The block behind a handle. The data pointer is its first member, so a Handle is the address of
// the block itself.
struct HandleBlock {
  uint8_t* data = nullptr;
  int32_t size = 0;
  int32_t capacity = 0;
  int32_t lockCount = 0;
};

HandleBlock* handleBlock(Handle handle);

// Creates a zero-filled handle of size bytes; null (and the memory error err::memFull or
// err::paramErr) when it cannot.
Handle newHandle(int32_t size);
Handle newHandleClear(int32_t size);
// Data pointer stays fixed while the handle is locked; locks nest.
void lockHandle(Handle handle);
void unlockHandle(Handle handle);
// Size in bytes; 0 and err::nilHandle for a null handle.
int32_t handleSize(Handle handle);
// Changes the size, keeping the bytes that fit. A locked handle may shrink, or grow within what
// it holds already; beyond that it answers err::memLocked.
OSErr setHandleSize(Handle handle, int32_t size);
void disposeHandle(Handle handle);
// Memory operations that only matter to a platform that moves blocks; here they record 0.
void moveHandleHigh(Handle handle);
void keepHandleResident(Handle handle);

// Plain blocks.
void* newPointer(int32_t size);
void disposePointer(void* pointer);
void copyBytes(const void* source, void* destination, int32_t count);

// The memory error of the thread's last memory operation.
OSErr memoryError();

}  // namespace orva::platform
