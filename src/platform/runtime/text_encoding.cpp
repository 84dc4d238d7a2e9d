#include "platform/runtime/text_encoding.h"

#include <langinfo.h>

#include <climits>
#include <cstring>
#include <cwchar>
#include <string_view>

namespace orva::platform {
namespace {

// The C locale's codeset is ASCII, which cannot name most files; file names on this system are
// UTF-8 by convention, so ASCII and UTF-8 locales both convert to UTF-8.
bool localeUsesUtf8() {
  const char* codeset = nl_langinfo(CODESET);
  if (codeset == nullptr) return true;
  const std::string_view name(codeset);
  return name == "UTF-8" || name == "utf8" || name == "ANSI_X3.4-1968" || name == "ASCII" || name == "US-ASCII";
}

// Appends the encoding of one code point to out (when out is not null and it fits); answers its
// length, 0 when it cannot be encoded.
int encodeCodePoint(char32_t code, bool utf8, char* out, int32_t room) {
  char bytes[MB_LEN_MAX > 4 ? MB_LEN_MAX : 4];
  int length = 0;
  if (utf8) {
    if (code < 0x80) {
      bytes[length++] = char(code);
    } else if (code < 0x800) {
      bytes[length++] = char(0xC0 | (code >> 6));
      bytes[length++] = char(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
      bytes[length++] = char(0xE0 | (code >> 12));
      bytes[length++] = char(0x80 | ((code >> 6) & 0x3F));
      bytes[length++] = char(0x80 | (code & 0x3F));
    } else {
      bytes[length++] = char(0xF0 | (code >> 18));
      bytes[length++] = char(0x80 | ((code >> 12) & 0x3F));
      bytes[length++] = char(0x80 | ((code >> 6) & 0x3F));
      bytes[length++] = char(0x80 | (code & 0x3F));
    }
  } else {
    std::mbstate_t state{};
    const size_t written = std::wcrtomb(bytes, wchar_t(code), &state);
    if (written == size_t(-1)) return 0;
    length = int(written);
  }
  if (out != nullptr) {
    if (length > room) return -1;
    std::memcpy(out, bytes, size_t(length));
  }
  return length;
}

}  // namespace

int32_t utf16ToMultiByte(const char16_t* text, char* output, int32_t outputLimit) {
  if (text == nullptr) return 0;
  const bool utf8 = localeUsesUtf8();
  int64_t total = 0;
  for (const char16_t* p = text;; ++p) {
    char32_t code = *p;
    if (code >= 0xD800 && code < 0xDC00) {
      if (!(p[1] >= 0xDC00 && p[1] < 0xE000)) return 0;  // a lead surrogate without its trail
      code = 0x10000 + ((code - 0xD800) << 10) + (char32_t(p[1]) - 0xDC00);
      ++p;
    } else if (code >= 0xDC00 && code < 0xE000) {
      return 0;  // a trail surrogate without its lead
    }
    const int32_t room = output ? int32_t(outputLimit - total) : 0;
    const int length = encodeCodePoint(code, utf8, output ? output + total : nullptr, room);
    if (length <= 0) return 0;
    total += length;
    if (total > INT32_MAX / 2) return 0;
    if (code == 0) return int32_t(total);
  }
}

}  // namespace orva::platform
