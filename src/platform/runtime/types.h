// Basic value types of the media platform: results, selectors, four-character codes, fixed-point
// numbers, time values and rectangles.
#pragma once

#include <cstdint>

namespace orva::platform {

// 16-bit result of a platform operation; 0 is success.
using OSErr = int16_t;
// 32-bit operation selector: manager group in the high 16 bits, operation in the low 16 bits.
using Selector = uint32_t;
// Four-character code, first letter in the most significant byte ("soun" is 0x736F756E).
using FourCC = uint32_t;
// Signed 16.16 fixed-point number; 1.0 is 0x00010000.
using Fixed = int32_t;
// Unsigned 16.16 fixed-point number (sample rates: 44100 Hz is 0xAC440000).
using UnsignedFixed = uint32_t;
// Count of units of a movie's or a media's time scale: 64 bits, as the runtime's 64-bit time
// operations give them (a movie at 90000 units per second passes 2^31 units after 6 h 37 min).
using TimeValue = int64_t;
using TimeScale = int32_t;

constexpr FourCC fourCC(const char (&text)[5]) {
  return (FourCC(uint8_t(text[0])) << 24) | (FourCC(uint8_t(text[1])) << 16) | (FourCC(uint8_t(text[2])) << 8) |
         FourCC(uint8_t(text[3]));
}

constexpr uint16_t selectorGroup(Selector selector) { return uint16_t(selector >> 16); }

// Rectangle of four int16 coordinates, in this order.
struct Rect {
  int16_t top = 0;
  int16_t left = 0;
  int16_t bottom = 0;
  int16_t right = 0;
};

// Results the platform answers with.
namespace err {
constexpr OSErr noErr = 0;
constexpr OSErr paramErr = -50;            // an argument is out of range or null
constexpr OSErr fileNotFound = -43;        // no file at that path
constexpr OSErr duplicateFile = -48;       // a file of that name exists already
constexpr OSErr ioErr = -36;               // reading or writing the file failed
constexpr OSErr permissionErr = -54;       // the file cannot be opened with that permission
constexpr OSErr memFull = -108;            // memory could not be allocated
constexpr OSErr nilHandle = -109;          // a null handle was passed
constexpr OSErr memLocked = -117;          // a locked handle cannot change its size
constexpr OSErr unknownAttribute = -5551;  // no such system attribute
constexpr OSErr invalidMovie = -2010;      // not a movie, or a movie that cannot be read
constexpr OSErr invalidTrack = -2009;
constexpr OSErr invalidMedia = -2008;
constexpr OSErr badDataReference = -2002;   // the media's data is not in this file
constexpr OSErr noMoreData = -2041;         // reading past the last sample
constexpr OSErr notStarted = -2095;         // the client layer is not started
constexpr OSErr unknownInfo = -231;         // the converter does not know this information code
constexpr OSErr noCodec = -8961;            // no codec for that type
constexpr OSErr codecFailed = -8960;        // the codec could not do the work
constexpr OSErr badFormat = -2012;          // a sound or picture format that cannot be handled
constexpr OSErr extensionNotFound = -2026;  // a sample description has no extension of that type
}  // namespace err

}  // namespace orva::platform
