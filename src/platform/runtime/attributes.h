// System attribute query.
#pragma once

#include <cstdint>

#include "platform/runtime/types.h"

namespace orva::platform {

constexpr Selector kSelQueryAttribute = 0x00110001;
// "qtim": the platform's version value (major version in the top byte).
constexpr FourCC kAttributePlatformVersion = fourCC("qtim");
constexpr int32_t kPlatformVersion = 0x07008000;

// Stores the attribute's value; err::unknownAttribute for an attribute the platform does not have.
OSErr queryAttribute(FourCC attribute, int32_t* value);

}  // namespace orva::platform
