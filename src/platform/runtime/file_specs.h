// File specifications of the client layer: a file named by its native path.
#pragma once

#include <cstdint>
#include <string>

#include "platform/runtime/types.h"

namespace orva::platform {

constexpr Selector kSelMakeFileSpec = 0x001D002E;

// Names a file by its native path (the locale's multibyte encoding).
struct FileSpec {
  int16_t volumeReference = 0;
  int32_t parentDirectory = 0;
  std::string path;
};

// Fills spec from a native path. Answers err::paramErr for a null or empty path (spec then names
// no file, and opening or creating it fails).
OSErr makeFileSpec(const char* nativePath, FileSpec* spec, int32_t reserved);

}  // namespace orva::platform
