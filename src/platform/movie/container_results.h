// The movie toolbox's error code for each result of the container.
#pragma once

#include "platform/container/container_types.h"
#include "platform/runtime/types.h"

namespace orva::platform {

constexpr OSErr toOSErr(container::Result result) {
  switch (result) {
    case container::Result::ok: return err::noErr;
    case container::Result::malformed: return err::invalidMovie;
    case container::Result::readFailed: return err::ioErr;
    case container::Result::outOfMemory: return err::memFull;
    case container::Result::fileMissing: return err::fileNotFound;
    case container::Result::accessDenied: return err::permissionErr;
  }
  return err::ioErr;
}

}  // namespace orva::platform
