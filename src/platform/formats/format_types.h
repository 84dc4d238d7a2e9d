// The value types of the formats layer: four-character codes and fixed-point numbers (the
// container's), and the result its readers and writers answer with. The movie toolbox maps a
// Result to its own error codes (platform/movie/format_results.h).
#pragma once

#include <cstdint>

#include "platform/container/container_types.h"

namespace orva::platform::formats {

using container::Fixed;
using container::FourCC;
using container::fourCC;
// Unsigned 16.16 fixed-point number (sample rates: 44100 Hz is 0xAC440000).
using UnsignedFixed = uint32_t;

enum class Result : uint8_t {
  ok = 0,
  badFormat,  // a description that is cut short, inconsistent, or of a format that cannot be handled
};

}  // namespace orva::platform::formats
