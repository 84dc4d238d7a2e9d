/*
 * Supplies the table from which main builds its subcommands, and the text conversions the commands
 * share. Main calls the define function of each entry while setting up the parser, and runs the
 * runner it got back only if that subcommand was parsed. Text bound for the plug-in goes through
 * utf16(), and text coming from it through utf8(), so the tool itself works in UTF-8.
 */
#include "commands.h"

#include <cstdint>

#include "orva.h"

namespace orva::tool {
namespace {

constexpr Command kCommands[] = {
    {"types", "list the decoder and encoder types of the plug-in", defineTypes},
    {"info", "show the tracks of movies and what the decoder reports for them", defineInfo},
    {"frames", "write a movie's pictures as PNG files", defineFrames},
    {"sheet", "write a contact sheet of evenly spaced thumbnails as a PNG file", defineSheet},
    {"audio", "write a movie's sound as a WAV file", defineAudio},
    {"convert", "write a movie again through the encoder: MPEG-4 video and IMA 4:1 or QDesign sound", defineConvert},
    {"estimate", "estimate the size of the movie the encoder would write", defineEstimate},
};

}  // namespace

// The array has static storage, so the span stays valid for the whole run.
std::span<const Command> commands() { return kCommands; }

std::string resultName(int result) {
  // Kept for a value no case matches; the number is appended either way, so an unlisted code can
  // still be identified.
  const char* name = "unknown result";
  switch (result) {
    case ORVA_OK: name = "ORVA_OK"; break;
    case ORVA_ERR_NOT_HANDLED: name = "ORVA_ERR_NOT_HANDLED"; break;
    case ORVA_ERR_FAILED: name = "ORVA_ERR_FAILED"; break;
    case ORVA_ERR_END_OF_STREAM: name = "ORVA_ERR_END_OF_STREAM"; break;
    case ORVA_ERR_NO_STREAM: name = "ORVA_ERR_NO_STREAM"; break;
    case ORVA_ERR_DECODE: name = "ORVA_ERR_DECODE"; break;
    case ORVA_ERR_BAD_PARAMETER: name = "ORVA_ERR_BAD_PARAMETER"; break;
    case ORVA_ERR_ENCODE: name = "ORVA_ERR_ENCODE"; break;
    case ORVA_ERR_CREATE_FILE: name = "ORVA_ERR_CREATE_FILE"; break;
    case ORVA_ERR_CANCELLED: name = "ORVA_ERR_CANCELLED"; break;
  }
  return std::string(name) + " (" + std::to_string(result) + ")";
}

std::string utf8(const char16_t* text) {
  std::string out;
  if (text == nullptr) return out;
  for (const char16_t* p = text; *p; ++p) {
    char32_t code = *p;
    // Joins a surrogate pair: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. Looking at
    // p[1] stays within the text, since *p is not the terminator. An unpaired surrogate is left as
    // it is and takes the three-byte branch.
    if (code >= 0xD800 && code < 0xDC00 && p[1] >= 0xDC00 && p[1] < 0xE000) {
      code = 0x10000 + ((code - 0xD800) << 10) + (char32_t(p[1]) - 0xDC00);
      ++p;
    }
    if (code < 0x80) {
      out += char(code);
    } else if (code < 0x800) {
      out += char(0xC0 | (code >> 6));
      out += char(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
      out += char(0xE0 | (code >> 12));
      out += char(0x80 | ((code >> 6) & 0x3F));
      out += char(0x80 | (code & 0x3F));
    } else {
      out += char(0xF0 | (code >> 18));
      out += char(0x80 | ((code >> 12) & 0x3F));
      out += char(0x80 | ((code >> 6) & 0x3F));
      out += char(0x80 | (code & 0x3F));
    }
  }
  return out;
}

std::u16string utf16(const std::string& text) {
  std::u16string out;
  for (size_t i = 0; i < text.size();) {
    const auto lead = uint8_t(text[i]);
    // The lead byte alone decides the length of the sequence.
    size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
    // A sequence cut off by the end of the text is shortened, so the loop below does not read past
    // it.
    if (i + length > text.size()) length = text.size() - i;
    // The mask keeps the lead's payload bits: 0x1F, 0x0F or 0x07 for 2, 3 or 4 bytes. E2 82 AC
    // starts as 2, then becomes 0x82 and 0x20AC.
    char32_t code = length == 1 ? lead : lead & (0x3F >> (length - 1));
    for (size_t k = 1; k < length; ++k) code = (code << 6) | (uint8_t(text[i + k]) & 0x3F);
    i += length;
    if (code >= 0x10000) {
      // The reverse of the joining in utf8(): 0x1F600 leaves 0xF600, which splits into D83D and
      // DE00.
      code -= 0x10000;
      out += char16_t(0xD800 + (code >> 10));
      out += char16_t(0xDC00 + (code & 0x3FF));
    } else {
      out += char16_t(code);
    }
  }
  return out;
}

}  // namespace orva::tool
