/*
 * Turns a native path into a file specification. The old path is cleared before the new one is
 * checked, so a refused call cannot leave spec naming an earlier file.
 */
#include "platform/runtime/file_specs.h"

#include "platform/runtime/operation.h"

namespace orva::platform {

OSErr makeFileSpec(const char* nativePath, FileSpec* spec, int32_t /*reserved*/) {
  if (const OSErr e = operationRefusal(kSelMakeFileSpec)) return e;
  if (spec == nullptr) return failOperation(kSelMakeFileSpec, err::paramErr);
  spec->path.clear();
  if (nativePath == nullptr || *nativePath == '\0') return failOperation(kSelMakeFileSpec, err::paramErr);
  spec->path = nativePath;
  return err::noErr;
}

}  // namespace orva::platform
