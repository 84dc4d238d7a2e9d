// Conversion of UTF-16 text (paths from the host) to the system's multibyte encoding, the
// encoding of the process's locale: UTF-8 unless the locale names another multibyte encoding.
#pragma once

#include <cstdint>

namespace orva::platform {

// Converts the null-terminated text, terminator included. With output null, answers the number of
// bytes the conversion needs; otherwise converts into at most outputLimit bytes and answers the
// bytes written. Answers 0 when the text cannot be converted (an unpaired surrogate, a character
// the encoding lacks) or does not fit.
int32_t utf16ToMultiByte(const char16_t* text, char* output, int32_t outputLimit);

}  // namespace orva::platform
