/*
 * Decides whether a UTF-16 path names a movie by cutting it at its last dot and comparing the
 * tail, dot included, with two lower-case extensions.
 */
#include "plugin/file_extension.h"

#include <string_view>

namespace orva::plugin {
namespace {

bool equalsIgnoringAsciiCase(std::u16string_view text, std::u16string_view lowerCase) {
  if (text.size() != lowerCase.size()) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    char16_t c = text[i];
    if (c >= u'A' && c <= u'Z') c = char16_t(c - u'A' + u'a');
    if (c != lowerCase[i]) return false;
  }
  return true;
}

}  // namespace

bool hasMovieExtension(const ORVA_Char16* path) {
  if (path == nullptr) return false;
  const std::u16string_view text(path);
  const size_t dot = text.rfind(u'.');
  if (dot == std::u16string_view::npos) return false;
  // A dot in a folder name counts too: "a.mov/clip" gives ".mov/clip", which matches neither.
  const std::u16string_view extension = text.substr(dot);
  return equalsIgnoringAsciiCase(extension, u".mov") || equalsIgnoringAsciiCase(extension, u".qt");
}

}  // namespace orva::plugin
