// The container's own value types: four-character codes, fixed-point numbers, and the result its
// readers and writers answer with. The movie toolbox maps a Result to its own error codes.
#pragma once

#include <cstdint>

namespace orva::platform::container {

// Four-character code, first letter in the most significant byte ("soun" is 0x736F756E).
using FourCC = uint32_t;
// Signed 16.16 fixed-point number; 1.0 is 0x00010000.
using Fixed = int32_t;

constexpr FourCC fourCC(const char (&text)[5]) {
  return (FourCC(uint8_t(text[0])) << 24) | (FourCC(uint8_t(text[1])) << 16) | (FourCC(uint8_t(text[2])) << 8) |
         FourCC(uint8_t(text[3]));
}

enum class Result : uint8_t {
  ok = 0,
  malformed,   // not a movie, or a movie whose atoms cannot be read (or, writing, cannot be written)
  readFailed,  // reading or writing the file failed
  outOfMemory,
  fileMissing,   // no file at that path (or a folder of it is missing)
  accessDenied,  // the file cannot be opened or made with that access
};

}  // namespace orva::platform::container
