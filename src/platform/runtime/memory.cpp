/*
 * Implements handles and plain blocks on the C heap. A handle is the address of a HandleBlock's
 * first member, so callers read the data pointer through it while these functions cast it back to
 * reach size, capacity and lock count. Nearly every operation passes the guard first, which also
 * resets the thread's memory error; later failures overwrite that.
 */
#include "platform/runtime/memory.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "platform/runtime/client_layer.h"
#include "platform/runtime/operation.h"

namespace orva::platform {
namespace {

// Keeps the data pointer non-null even for an empty handle, as callers may lock and read it.
constexpr int32_t kMinimumCapacity = 1;

Handle createHandle(Selector selector, int32_t size) {
  if (operationRefusal(selector)) return nullptr;
  if (size < 0) {
    failOperation(selector, err::paramErr);
    return nullptr;
  }
  auto* block = new (std::nothrow) HandleBlock;
  const int32_t capacity = size < kMinimumCapacity ? kMinimumCapacity : size;
  // A failed block allocation skips calloc, so the single null check below covers both failures;
  // deleting a null block is harmless.
  uint8_t* data = block ? static_cast<uint8_t*>(std::calloc(size_t(capacity), 1)) : nullptr;
  if (data == nullptr) {
    delete block;
    failOperation(selector, err::memFull);
    return nullptr;
  }
  block->data = data;
  block->size = size;
  block->capacity = capacity;
  // The address stays valid when the data moves, because resizing replaces only the pointer stored
  // inside the block.
  return &block->data;
}

}  // namespace

HandleBlock* handleBlock(Handle handle) { return reinterpret_cast<HandleBlock*>(handle); }

Handle newHandle(int32_t size) { return createHandle(kSelNewHandle, size); }
Handle newHandleClear(int32_t size) { return createHandle(kSelNewHandleClear, size); }

void lockHandle(Handle handle) {
  if (operationRefusal(kSelLockHandle)) return;
  if (handle == nullptr) {
    failOperation(kSelLockHandle, err::nilHandle);
    return;
  }
  ++handleBlock(handle)->lockCount;
}

void unlockHandle(Handle handle) {
  if (operationRefusal(kSelUnlockHandle)) return;
  if (handle == nullptr) {
    failOperation(kSelUnlockHandle, err::nilHandle);
    return;
  }
  HandleBlock* block = handleBlock(handle);
  // An unlock without a matching lock is ignored; a negative count would let a later lock leave
  // the block movable.
  if (block->lockCount > 0) --block->lockCount;
}

int32_t handleSize(Handle handle) {
  if (operationRefusal(kSelHandleSize)) return 0;
  if (handle == nullptr) {
    failOperation(kSelHandleSize, err::nilHandle);
    return 0;
  }
  return handleBlock(handle)->size;
}

OSErr setHandleSize(Handle handle, int32_t size) {
  if (const OSErr e = operationRefusal(kSelSetHandleSize)) return e;
  if (handle == nullptr) return failOperation(kSelSetHandleSize, err::nilHandle);
  if (size < 0) return failOperation(kSelSetHandleSize, err::paramErr);
  HandleBlock* block = handleBlock(handle);
  // Capacity decides, not size: a handle made with 10 bytes and cut to 4 still holds 10, so
  // growing it to 8 moves nothing and works even while locked.
  if (size > block->capacity) {
    if (block->lockCount > 0) return failOperation(kSelSetHandleSize, err::memLocked);
    auto* grown = static_cast<uint8_t*>(std::realloc(block->data, size_t(size)));
    // When realloc fails the old block is untouched, so the handle keeps its data, size and
    // capacity.
    if (grown == nullptr) return failOperation(kSelSetHandleSize, err::memFull);
    // Only bytes beyond the old capacity are new from the heap and need zeroing.
    std::memset(grown + block->capacity, 0, size_t(size - block->capacity));
    block->data = grown;
    block->capacity = size;
  }
  block->size = size;
  return err::noErr;
}

void disposeHandle(Handle handle) {
  if (operationRefusal(kSelDisposeHandle)) return;
  if (handle == nullptr) {
    failOperation(kSelDisposeHandle, err::nilHandle);
    return;
  }
  HandleBlock* block = handleBlock(handle);
  std::free(block->data);
  delete block;
}

void moveHandleHigh(Handle handle) {
  if (operationRefusal(kSelMoveHandleHigh)) return;
  if (handle == nullptr) failOperation(kSelMoveHandleHigh, err::nilHandle);
}

void keepHandleResident(Handle handle) {
  if (operationRefusal(kSelKeepHandleResident)) return;
  if (handle == nullptr) failOperation(kSelKeepHandleResident, err::nilHandle);
}

void* newPointer(int32_t size) {
  if (operationRefusal(kSelNewPointer)) return nullptr;
  if (size < 0) {
    failOperation(kSelNewPointer, err::paramErr);
    return nullptr;
  }
  // malloc(0) may return null, which would look like a full heap, so an empty request takes one
  // byte.
  void* pointer = std::malloc(size_t(size < 1 ? 1 : size));
  if (pointer == nullptr) failOperation(kSelNewPointer, err::memFull);
  return pointer;
}

void disposePointer(void* pointer) {
  if (operationRefusal(kSelDisposePointer)) return;
  // Null is accepted here without an error, unlike in disposeHandle, since free ignores it.
  std::free(pointer);
}

void copyBytes(const void* source, void* destination, int32_t count) {
  if (operationRefusal(kSelCopyBytes)) return;
  // Tested before the pointers, so an empty copy with null pointers records no error.
  if (count <= 0) return;
  if (source == nullptr || destination == nullptr) {
    failOperation(kSelCopyBytes, err::paramErr);
    return;
  }
  // memmove keeps the result right when the two ranges overlap.
  std::memmove(destination, source, size_t(count));
}

OSErr memoryError() {
  // The query itself must not reset what it reports.
  if (!clientLayerStarted()) return err::notStarted;
  return lastMemoryError();
}

}  // namespace orva::platform
